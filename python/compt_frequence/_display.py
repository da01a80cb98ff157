"""A word table shown: its repr and its HTML for notebooks (the top words
and the totals, brief for any size), as a pandas Series, and its plots
through matplotlib. pandas and matplotlib are optional and imported only by
the functions that need them."""

import html

# The words that a repr or an HTML table shows.
TOP = 10


def shown(word):
    """The word as text to show: a byte that is not UTF-8 (a lone
    surrogate) as \\xNN, since no output encoding takes it."""
    return word.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def brief(table):
    """Counter's repr for a small table; for a larger one, its totals and
    top words: <Counts of 13769 words, 824146 in total: 'the': 63919, ...>."""
    name = type(table).__name__
    if not table:
        return "%s()" % name
    if len(table) <= TOP:
        return "%s(%r)" % (name, dict(table.most_common()))
    top = ", ".join("%r: %r" % item for item in table.most_common(TOP))
    return "<%s of %d words, %d in total: %s, ...>" % (name, len(table), table.total(), top)


def as_html(table):
    """An HTML table of the top words and their counts, under a caption
    with the totals."""
    rows = ["<tr><td>%s</td><td>%d</td></tr>" % (html.escape(shown(word)), count)
            for word, count in table.most_common(TOP)]
    if len(table) > TOP:
        rows.append("<tr><td>&hellip; %d more</td><td></td></tr>" % (len(table) - TOP))
    return ("<table><caption>%s: %d words, %d in total</caption>"
            "<thead><tr><th>word</th><th>count</th></tr></thead><tbody>%s</tbody></table>"
            % (html.escape(type(table).__name__), len(table), table.total(), "".join(rows)))


def _import(module, method, package):
    try:
        return __import__(module, fromlist=["_"])
    except ImportError as error:
        raise ImportError("Counts.%s() needs %s, which is not installed (Debian: %s)"
                          % (method, module.split(".")[0], package)) from error


def to_pandas(table):
    """A pandas Series of the counts, indexed by word, in table order."""
    pandas = _import("pandas", "to_pandas", "python3-pandas")
    import numpy

    try:
        values = numpy.fromiter(table.values(), dtype=numpy.int64, count=len(table))
    except OverflowError:  # counts past 64 bits stay Python ints
        values = numpy.array(list(table.values()), dtype=object)
    index = pandas.Index(list(table), dtype=object, name="word")
    return pandas.Series(values, index=index, name="count")


def _axes(method, ax):
    if ax is not None:
        return ax
    pyplot = _import("matplotlib.pyplot", method, "python3-matplotlib")
    return pyplot.subplots()[1]


def plot(table, n, ax):
    """The counts above 0 by rank on log-log axes (Zipf's law), the top n
    words labelled; gives the Axes."""
    ax = _axes("plot", ax)
    counts = sorted(table.values(), reverse=True)
    while counts and counts[-1] <= 0:
        counts.pop()
    ax.plot(range(1, len(counts) + 1), counts, marker=".", linestyle="-")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("rank")
    ax.set_ylabel("count")
    for rank, (word, count) in enumerate(table.most_common(min(n, len(counts))), start=1):
        ax.annotate(shown(word), (rank, count), textcoords="offset points", xytext=(4, 4), fontsize="small")
    return ax


def plot_bar(table, n, ax):
    """A bar chart of the n most common words; gives the Axes."""
    ax = _axes("plot_bar", ax)
    top = table.most_common(n)
    ax.bar(range(len(top)), [count for _, count in top], tick_label=[shown(word) for word, _ in top])
    ax.tick_params(axis="x", labelrotation=90)
    ax.set_ylabel("count")
    return ax
