"""Word n-grams from the package: count_text, count_file, count_files and
the Dask count against a model over the word sequence (each token made a
word alone by the package itself, the empty word and the stop words left
out, the n-grams listed by their first word, then by order)."""

import re

import pytest

import compt_frequence as cf
from conftest import make_corpus


def words_of(data, stop=()):
    words = []
    for token in re.split(rb"[ \t\n\v\f\r]+", data):
        if token:
            word = next(iter(cf.count_text(token, words="ascii", keep_empty=True)))
            if word and word not in stop:
                words.append(word)
    return words


def model(inputs, low, high, stop=()):
    """The table, in order of first occurrence, of the inputs' n-grams."""
    table = {}
    for data in inputs:
        words = words_of(data, stop)
        for s in range(len(words)):
            for n in range(low, min(high, len(words) - s) + 1):
                key = " ".join(words[s:s + n])
                table[key] = table.get(key, 0) + 1
    return list(table.items())


@pytest.mark.parametrize("ngrams,low,high", [(2, 2, 2), ((1, 3), 1, 3), ((3, 5), 3, 5), (8, 8, 8)])
def test_every_function_gives_the_models_table(write, ngrams, low, high):
    inputs = [make_corpus(seed, tokens) for seed, tokens in ((1, 400), (2, 3), (3, 0), (4, 300))]
    names = [write("in%d.txt" % i, data) for i, data in enumerate(inputs)]
    stop = write("stop.txt", b"The\nlamp,\n")
    want = model(inputs, low, high, stop={"the", "lamp"})
    assert list(cf.count_files(names, ngrams=ngrams, stop_words=stop, words="ascii", jobs=1).items()) == want
    assert list(cf.count_files(names, ngrams=ngrams, stop_words=stop, words="ascii", jobs=5).items()) == want
    assert list(cf.count_file(names[0], ngrams=ngrams, stop_words=stop, words="ascii").items()) == model(
        inputs[:1], low, high, stop={"the", "lamp"})
    assert list(cf.count_text(inputs[0], ngrams=ngrams, words="ascii").items()) == model(inputs[:1], low, high)


def test_exact_stop_words(write):
    stop = write("stop.txt", b"The the\n")
    counts = cf.count_text(b"The cat the, dog", ngrams=2, words="ascii", stop_words=stop, exact_stop_words=True)
    assert dict(counts) == {"cat dog": 1}
    stop = write("stop2.txt", b"The\n")
    counts = cf.count_text(b"The cat the, dog", ngrams=2, words="ascii", stop_words=stop, exact_stop_words=True)
    assert dict(counts) == {"the cat": 1, "cat the": 1, "the dog": 1}


def test_words_alone_are_the_word_count():
    text = b"a -- a b"
    assert cf.count_text(text, ngrams=1) == cf.count_text(text)
    assert cf.count_text(text, ngrams=(1, 1), keep_empty=True) == cf.count_text(text, keep_empty=True)


@pytest.mark.parametrize("ngrams,error,message", [
    (0, ValueError, "ngrams must be orders from 1 to 8, the first at most the second, not 0"),
    (9, ValueError, "ngrams must be orders from 1 to 8, the first at most the second, not 9"),
    ((3, 2), ValueError, r"ngrams must be orders from 1 to 8, the first at most the second, not \(3, 2\)"),
    ((1, 2, 3), ValueError, "ngrams must be N or \\(M, N\\), not a tuple of 3"),
    (True, TypeError, "ngrams must be an int or a \\(min, max\\) tuple, not bool"),
    ("2", TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_orders_outside_one_to_eight_are_refused(write, ngrams, error, message):
    name = write("in.txt", b"a b")
    for call in (lambda: cf.count_text(b"a b", ngrams=ngrams), lambda: cf.count_file(name, ngrams=ngrams),
                 lambda: cf.count_files([name], ngrams=ngrams), lambda: cf.Tally(ngrams=ngrams),
                 lambda: cf.count_lines([b"a b"], ngrams=ngrams)):
        with pytest.raises(error, match="^" + message + "$"):
            call()


def test_dask_ranges_give_the_one_thread_table(write):
    distributed = pytest.importorskip("distributed")
    import compt_frequence.dask as cfd

    inputs = [make_corpus(5, 3000), make_corpus(6, 50)]
    names = [write("d%d.txt" % i, data) for i, data in enumerate(inputs)]
    stop = write("stop.txt", b"the\n")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False, dashboard_address=":0",
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        for ngrams in (2, (1, 3)):
            want = list(cf.count_files(names, ngrams=ngrams, stop_words=stop, jobs=1).items())
            got = cfd.count_files(names, block_size=997, ngrams=ngrams, stop_words=stop, client=client)
            assert list(got.items()) == want
