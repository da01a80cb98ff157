"""The multiset operations of collections.Counter over word tables (dicts
of word to int, Counts among them), step for step as Counter does them, so
that the results hold the same words, counts and order: the left table's
words first, then the right one's new ones; the binary operations and the
unary ones keep only counts above 0. The functions read the tables through
dict's own methods and give plain dicts; the in-place ones change `table`
through dict's own methods too."""

_get = dict.get
_contains = dict.__contains__
_set = dict.__setitem__
_delete = dict.__delitem__


def add(left, right):
    result = {}
    for word, count in left.items():
        new = count + _get(right, word, 0)
        if new > 0:
            result[word] = new
    for word, count in right.items():
        if not _contains(left, word) and count > 0:
            result[word] = count
    return result


def subtract(left, right):
    result = {}
    for word, count in left.items():
        new = count - _get(right, word, 0)
        if new > 0:
            result[word] = new
    for word, count in right.items():
        if not _contains(left, word) and count < 0:
            result[word] = 0 - count
    return result


def union(left, right):
    result = {}
    for word, count in left.items():
        other = _get(right, word, 0)
        new = other if count < other else count
        if new > 0:
            result[word] = new
    for word, count in right.items():
        if not _contains(left, word) and count > 0:
            result[word] = count
    return result


def intersection(left, right):
    result = {}
    for word, count in left.items():
        other = _get(right, word, 0)
        new = count if count < other else other
        if new > 0:
            result[word] = new
    return result


def positive(table):
    return {word: count for word, count in table.items() if count > 0}


def negative(table):
    return {word: 0 - count for word, count in table.items() if count < 0}


def keep_positive(table):
    """Removes the words counted 0 or less; gives `table`."""
    if table and min(table.values()) <= 0:
        for word in [word for word, count in table.items() if not count > 0]:
            _delete(table, word)
    return table


def add_in_place(table, other):
    for word, count in other.items():
        _set(table, word, _get(table, word, 0) + count)
    return keep_positive(table)


def subtract_in_place(table, other):
    for word, count in other.items():
        _set(table, word, _get(table, word, 0) - count)
    return keep_positive(table)


def union_in_place(table, other):
    for word, other_count in other.items():
        if other_count > _get(table, word, 0):
            _set(table, word, other_count)
    return keep_positive(table)


def intersection_in_place(table, other):
    for word, count in table.items():
        other_count = _get(other, word, 0)
        if other_count < count:
            _set(table, word, other_count)
    return keep_positive(table)


def compare(left, right, relation):
    """Whether relation(left[w], right[w]) holds for every word of either,
    0 standing for a word that one lacks: Counter's ==, <= and >=."""
    return all(relation(_get(left, word, 0), _get(right, word, 0)) for table in (left, right) for word in table)
