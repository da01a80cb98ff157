"""What FreqDist and pandas users reach for: relative frequencies, hapaxes,
the repr and the notebook's HTML, the pandas Series, the plots, and the
messages when pandas or matplotlib is missing."""

import html.parser
import sys

import pytest

import compt_frequence as cf

# Ten words counted 12 down to 3, then "<i>&amp;" and a byte that is not
# UTF-8, once each: ties in table order.
WIDE = cf.Counts({"w%d" % i: 12 - i for i in range(10)})
WIDE.update(["<i>&amp;", "caf\udce9"])


def test_frequencies_hapaxes_and_max():
    table = cf.Counts({"b": 1, "a": 3, "c": 0, "d": 1, "e": 3})
    assert (table.freq("a"), table.freq(b"b"), table.freq("absent")) == (0.375, 0.125, 0.0)
    assert table.hapaxes() == ["b", "d"]
    assert table.max() == "a"
    assert cf.Counts().freq("a") == 0.0
    with pytest.raises(ValueError, match="^max\\(\\) of an empty table$"):
        cf.Counts().max()


def test_repr_is_counters_when_small_and_brief_when_large():
    assert repr(cf.Counts({"b": 1, "a": 2})) == "Counts({'a': 2, 'b': 1})"
    assert repr(cf.Counts("abcdefghij")) == "Counts({%s})" % ", ".join("'%s': 1" % c for c in "abcdefghij")
    assert repr(WIDE) == ("<Counts of 12 words, 77 in total: 'w0': 12, 'w1': 11, 'w2': 10, 'w3': 9, 'w4': 8, "
                          "'w5': 7, 'w6': 6, 'w7': 5, 'w8': 4, 'w9': 3, ...>")
    big = cf.count_text(b" ".join(b"w%d" % i for i in range(100000)))
    assert len(repr(big)) < 200


class _Cells(html.parser.HTMLParser):
    """The text of each caption and cell, and the tags met."""

    def __init__(self):
        super().__init__()
        self.cells, self.tags, self._text = [], [], None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag in ("caption", "th", "td"):
            self._text = ""

    def handle_endtag(self, tag):
        if tag in ("caption", "th", "td"):
            self.cells.append(self._text)
            self._text = None

    def handle_data(self, data):
        if self._text is not None:
            self._text += data


def cells_of(table):
    parser = _Cells()
    parser.feed(table._repr_html_())
    parser.close()
    return parser.cells, parser.tags


def test_html_shows_the_top_words_and_the_totals_escaped():
    top = cf.Counts({"<i>&amp;": 3, "caf\udce9": 2, "x": 1})
    cells, tags = cells_of(top)
    assert cells == ["Counts: 3 words, 6 in total", "word", "count", "<i>&amp;", "3", "caf\\xe9", "2", "x", "1"]
    assert "i" not in tags
    cells, _ = cells_of(WIDE)
    assert cells[:5] == ["Counts: 12 words, 77 in total", "word", "count", "w0", "12"]
    assert cells[-4:] == ["w9", "3", "\u2026 2 more", ""]
    assert cells_of(cf.Counts())[0] == ["Counts: 0 words, 0 in total", "word", "count"]


def test_to_pandas_is_a_series_in_table_order():
    pandas = pytest.importorskip("pandas")
    series = WIDE.to_pandas()
    assert (series.name, series.index.name, str(series.dtype)) == ("count", "word", "int64")
    assert list(series.items()) == list(WIDE.items())
    pandas.testing.assert_series_equal(series, pandas.Series(WIDE.to_dict(), name="count").rename_axis("word"))
    huge = cf.Counts({"a": 2**63, "b": -1}).to_pandas()  # no float64
    assert (str(huge.dtype), list(huge.items())) == ("object", [("a", 2**63), ("b", -1)])
    assert len(cf.Counts().to_pandas()) == 0


@pytest.fixture
def pyplot():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot

    yield matplotlib.pyplot
    matplotlib.pyplot.close("all")


def test_plot_is_rank_and_count_on_log_axes_with_the_top_words_labelled(pyplot):
    table = cf.Counts({"b": 2, "a": 5, "c": 2, "none": 0, "less": -1, "d": 1})
    ax = table.plot(2)
    (line,) = ax.lines
    assert (list(line.get_xdata()), list(line.get_ydata())) == ([1, 2, 3, 4], [5, 2, 2, 1])
    assert (ax.get_xscale(), ax.get_yscale()) == ("log", "log")
    assert [(text.get_text(), text.xy) for text in ax.texts] == [("a", (1, 5)), ("b", (2, 2))]
    assert len(table.plot(100).texts) == 4  # the counts above 0 alone
    given = pyplot.subplots()[1]
    assert table.plot(ax=given) is given and given.figure is not None


def test_plot_bar_draws_the_top_words(pyplot):
    ax = WIDE.plot_bar(12)
    assert [patch.get_height() for patch in ax.patches] == [12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1, 1]
    labels = [label.get_text() for label in ax.get_xticklabels()]
    assert labels[:2] + labels[-2:] == ["w0", "w1", "<i>&amp;", "caf\\xe9"]
    assert len(WIDE.plot_bar(3).patches) == 3


@pytest.mark.parametrize("hidden, call, message", [
    (["pandas"], lambda t: t.to_pandas(), "Counts.to_pandas() needs pandas, which is not installed "
                                          "(Debian: python3-pandas)"),
    (["matplotlib", "matplotlib.pyplot"], lambda t: t.plot(), "Counts.plot() needs matplotlib, which is not "
                                                              "installed (Debian: python3-matplotlib)"),
    (["matplotlib", "matplotlib.pyplot"], lambda t: t.plot_bar(), "Counts.plot_bar() needs matplotlib, which is "
                                                                  "not installed (Debian: python3-matplotlib)"),
])
def test_without_pandas_or_matplotlib_a_clear_import_error(hidden, call, message, monkeypatch):
    for module in hidden:
        monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError) as raised:
        call(WIDE)
    assert str(raised.value) == message


def test_the_package_imports_none_of_them_itself():
    import subprocess

    code = ("import sys, compt_frequence as cf; cf.count_text(b'a'); "
            "print(sorted(m for m in ('pandas', 'numpy', 'matplotlib', 'tqdm') if m in sys.modules))")
    done = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, timeout=60, check=True)
    assert done.stdout == b"[]\n"
