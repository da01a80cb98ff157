"""Counts as a collections.Counter of words: every operation checked
against Counter itself on generated tables, with each operand a Counts, a
Counter or a dict; then what Counter does not have to check (the words'
spellings, pickling)."""

import collections
import copy
import operator
import pickle
import random

import pytest

import compt_frequence as cf

Counter = collections.Counter

_WORDS = ["the", "a", "caf\u00e9", "caf\udce9", "lamp", "x", "y", "z", "w" * 99]


def tables(count=60):
    """Pairs of generated tables (dicts), counts from -2 to 4 (zeros and
    negatives too, as subtract leaves them), empty ones among them."""
    rng = random.Random(20261222)
    for _ in range(count):
        yield tuple({word: rng.randint(-2, 4) for word in rng.sample(_WORDS, rng.randint(0, len(_WORDS)))}
                    for _ in range(2))


_KINDS = {"Counts": cf.Counts, "Counter": Counter, "dict": dict}


def same(result, expected):
    """The same words, counts and order, in a Counts."""
    assert type(result) is cf.Counts
    assert list(result.items()) == list(expected.items())


@pytest.mark.parametrize("operation", [operator.add, operator.sub, operator.or_, operator.and_])
@pytest.mark.parametrize("left, right", [
    ("Counts", "Counts"), ("Counts", "Counter"), ("Counter", "Counts"), ("Counts", "dict"), ("dict", "Counts"),
])
def test_binary_operators_as_counter(operation, left, right):
    for a, b in tables():
        same(operation(_KINDS[left](a), _KINDS[right](b)), operation(Counter(a), Counter(b)))


@pytest.mark.parametrize("operation", [operator.iadd, operator.isub, operator.ior, operator.iand])
@pytest.mark.parametrize("right", ["Counts", "Counter", "dict"])
def test_in_place_operators_as_counter(operation, right):
    for a, b in tables():
        table = cf.Counts(a)
        result = operation(table, _KINDS[right](b))
        assert result is table
        same(result, operation(Counter(a), Counter(b)))


@pytest.mark.parametrize("call", [
    lambda t, b: +t,
    lambda t, b: -t,
    lambda t, b: t.copy(),
    lambda t, b: t.update(b) or t,
    lambda t, b: t.update(list(Counter(b).elements()), kw=2) or t,
    lambda t, b: t.subtract(b) or t,
    lambda t, b: t.subtract(list(Counter(b).elements()), kw=2) or t,
], ids=["pos", "neg", "copy", "update", "update-words", "subtract", "subtract-words"])
@pytest.mark.parametrize("kind", ["Counts", "Counter", "dict"])
def test_methods_that_give_a_table_as_counter(call, kind):
    for a, b in tables():
        same(call(cf.Counts(a), _KINDS[kind](b)), call(Counter(a), Counter(b)))


@pytest.mark.parametrize("call", [
    lambda t: t.most_common(),
    lambda t: [t.most_common(n) for n in (0, 1, 3, 100, -1)],
    lambda t: list(t.elements()),
    lambda t: t.total(),
    lambda t: [t[word] for word in _WORDS + ["absent"]],
    lambda t: [word in t for word in _WORDS],
], ids=["most_common", "most_common-n", "elements", "total", "getitem", "contains"])
def test_queries_as_counter(call):
    for a, _ in tables():
        assert call(cf.Counts(a)) == call(Counter(a))


@pytest.mark.parametrize("relation", [operator.eq, operator.ne, operator.le, operator.lt, operator.ge,
                                      operator.gt])
@pytest.mark.parametrize("left, right", [("Counts", "Counts"), ("Counts", "Counter"), ("Counter", "Counts")])
def test_comparisons_as_counter(relation, left, right):
    answers = set()
    for a, b in list(tables()) + [(a, a) for a, _ in tables(10)] + [({"a": 1}, {"a": 1, "b": 0})]:
        answer = relation(_KINDS[left](a), _KINDS[right](b))
        assert answer == relation(Counter(a), Counter(b))
        answers.add(answer)
    assert answers == {True, False}


def test_against_a_dict_equality_is_a_dicts():
    # As Counter == dict: a word counted 0 is not a missing one.
    for table in (cf.Counts({"a": 1, "b": 0}), Counter({"a": 1, "b": 0})):
        assert (table == {"a": 1, "b": 0}, table == {"a": 1}, table != {"a": 1}) == (True, False, True)
        assert ({"a": 1} == table, {"a": 1} != table) == (False, True)
        with pytest.raises(TypeError):
            table <= {"a": 1}
    assert cf.Counts({"a": 1, "b": 0}) == Counter({"a": 1}) == cf.Counts({"a": 1})


def test_changes_one_word_at_a_time_as_counter():
    steps = [
        lambda t: t.__setitem__("a", 5), lambda t: t.__setitem__("b", -1), lambda t: t.__setitem__("c", 0),
        lambda t: t.__delitem__("absent"), lambda t: t.__delitem__("a"), lambda t: t.__setitem__("a", 1),
        lambda t: t.pop("b"), lambda t: t.pop("absent", 7), lambda t: t.setdefault("d", 2),
        lambda t: t.setdefault("d", 9), lambda t: t.popitem(), lambda t: t.update(a=2, z=1),
    ]
    table, counter = cf.Counts("xyz"), Counter("xyz")
    for step in steps:
        assert step(table) == step(counter)
        assert list(table.items()) == list(counter.items())
    table.clear()
    assert (table, len(table), table.total()) == (cf.Counts(), 0, 0)
    with pytest.raises(KeyError):
        table.pop("absent")
    with pytest.raises(NotImplementedError):
        cf.Counts.fromkeys("ab")


def test_words_are_held_as_str_whatever_spelling_an_operand_uses():
    table = cf.Counts({"caf\udce9": 1, "b": 2})
    other = Counter({b"caf\xe9": 2, "b": 1, b"b": 1})  # b"b" and "b" are one word
    assert list((table + other).items()) == [("caf\udce9", 3), ("b", 4)]
    assert list((other - table).items()) == [("caf\udce9", 1)]
    table[b"new"] = 4
    del table[b"b"]
    assert list(table.items()) == [("caf\udce9", 1), ("new", 4)]
    assert (table.pop(b"new"), table.get(b"caf\xe9"), b"caf\xe9" in table) == (4, 1, True)


@pytest.mark.parametrize("call, kind, message", [
    (lambda t: t.__setitem__("a b", 1), ValueError, "^not a word: 'a b'"),
    (lambda t: t.__setitem__("a", 1.5), TypeError, "^a count is an int, not float$"),
    (lambda t: t.__setitem__("a", True), TypeError, "^a count is an int, not bool$"),
    (lambda t: t + Counter({1: 1}), TypeError, "^a word is str or bytes, not int$"),
    (lambda t: t | {"x" * 100: 1}, ValueError, "^not a word: 'xxx"),
    (lambda t: t + 1, TypeError, "unsupported operand"),
    (lambda t: t & ["a"], TypeError, "unsupported operand"),
    (lambda t: t.subtract(["a", "a\0"]), ValueError, "^not a word: 'a\\\\x00'"),
    (lambda t: t.update(["\U0001f600" * 24, "\U0001f600" * 25]), ValueError, "^not a word: '\U0001f600"),
    (lambda t: t <= {"a": 1}, TypeError, "not supported"),
    (lambda t: t.setdefault("b", "1"), TypeError, "^a count is an int, not str$"),
])
def test_only_words_and_int_counts_go_in(call, kind, message):
    table = cf.Counts({"a": 2})
    with pytest.raises(kind, match=message):
        call(table)
    assert list(table.items()) == [("a", 2)]


def test_counts_stay_exact_ints():
    import numpy

    table = cf.Counts({"a": 2**31 - 1, "b": numpy.int64(3)})
    table += {"a": 2**40}
    table.subtract({"b": 10})
    assert list(table.items()) == [("a", 2**40 + 2**31 - 1), ("b", -7)]
    assert all(type(count) is int for count in table.values())


def test_pickle_and_copies_keep_words_counts_and_order():
    table = cf.Counts({"z": 2**70, "caf\udce9": 1, "a": -3, "m": 0})
    for twin in (pickle.loads(pickle.dumps(table)), copy.deepcopy(table), copy.copy(table), table.copy()):
        assert type(twin) is cf.Counts and twin is not table
        assert list(twin.items()) == list(table.items())
        twin["z"] = 1
        assert table["z"] == 2**70


def test_dict_counter_and_to_dict_take_the_table_as_it_is():
    table = cf.count_text(b"b a c b \xe9 z a b")
    table.subtract({"q": 1})
    expected = [("b", 3), ("a", 2), ("c", 1), ("\udce9", 1), ("z", 1), ("q", -1)]
    for plain in (dict(table), Counter(table), table.to_dict()):
        assert list(plain.items()) == expected and type(plain) in (dict, Counter)
