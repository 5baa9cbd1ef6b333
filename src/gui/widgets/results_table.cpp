#include "gui/widgets/results_table.h"

#include "gui/dialogs/link_fallback.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "platform/path_rules.h"
#include "utils/executor.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <utility>
#include <variant>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.results_table")

using SetNumber = std::optional<std::int64_t>;

bool is_ascii(const QString& text) {
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    return std::all_of(units, units + text.size(), [](char16_t u) { return u < 0x80; });
}

// The folded texts of one sort, one after another in a single buffer. Each is
// fully case-folded and its UTF-16 units moved so that comparing them as plain
// numbers (Qt's fast compare) gives code-point order: units from U+E000 move below
// the surrogates. ASCII text is lowered in place of the (equal) full folding.
class FoldedTexts {
public:
    void reserve(std::size_t count, std::size_t units) {
        spans_.reserve(count);
        units_.reserve(units);
    }
    void add(const QString& text) {
        const std::size_t begin = units_.size();
        const auto* source = reinterpret_cast<const char16_t*>(text.utf16());
        if (is_ascii(text)) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t u = source[i];
                units_.push_back(u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u);
            }
        } else {
            const QString folded = full_case_fold(text);
            const auto* units = reinterpret_cast<const char16_t*>(folded.utf16());
            for (qsizetype i = 0; i < folded.size(); ++i) {
                const char16_t u = units[i];
                units_.push_back(u >= 0xE000   ? static_cast<char16_t>(u - 0x800)
                                 : u >= 0xD800 ? static_cast<char16_t>(u + 0x2000)
                                               : u);
            }
        }
        spans_.emplace_back(begin, units_.size() - begin);
    }
    std::size_t size() const { return spans_.size(); }
    QStringView at(std::size_t i) const {
        return QStringView(units_.data() + spans_[i].first,
                           static_cast<qsizetype>(spans_[i].second));
    }

private:
    std::vector<char16_t> units_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// Whether the folded `text` holds `folded_needle` (itself folded). On ASCII text
// Qt's case-insensitive search folds exactly as full folding does, without a copy.
bool folded_contains(const QString& text, const QString& folded_needle) {
    if (is_ascii(text)) {
        return text.contains(folded_needle, Qt::CaseInsensitive);
    }
    return full_case_fold(text).contains(folded_needle);
}

// A text key of a row, read in place: a text, or a location's own folder and the
// other side's folders it shares with other rows (compared as the whole location,
// " ↔ " between them, without making it).
struct TextKey {
    const QString* own = nullptr;
    const QString* others = nullptr; // none: the text is `own` alone
};

TextKey key_of(const RowLocation& location) {
    return {&location.own(), location.in_both() ? &location.others() : nullptr};
}

// A row's key for one column: a count, a time, or a text that the sort folds once
// per distinct text: results repeat folders and names.
using SortKey = std::variant<TextKey, std::int64_t, double>;
using SortKeyOf = SortKey (*)(const CompareResultRow&, const SetNumber&);
using CellTextOf = QString (*)(const CompareResultRow&, const SetNumber&);

// Every sort and every cell goes through these two tables, one entry per column.
const std::array<SortKeyOf, 7> SORT_KEYS{
    [](const CompareResultRow& r, const SetNumber&) -> SortKey { return TextKey{&r.filename}; },
    [](const CompareResultRow& r, const SetNumber&) -> SortKey { return key_of(r.location); },
    [](const CompareResultRow& r, const SetNumber&) -> SortKey { return TextKey{&r.found_in}; },
    [](const CompareResultRow& r, const SetNumber&) -> SortKey { return r.copies; },
    [](const CompareResultRow& r, const SetNumber&) -> SortKey {
        return r.size.value_or(std::int64_t{-1});
    },
    [](const CompareResultRow&, const SetNumber& set) -> SortKey {
        return set.value_or(std::int64_t{0});
    },
    [](const CompareResultRow& r, const SetNumber&) -> SortKey {
        return r.modified.value_or(-1.0);
    },
};

const std::array<CellTextOf, 7> DISPLAY_TEXT{
    [](const CompareResultRow& r, const SetNumber&) { return r.filename; },
    [](const CompareResultRow& r, const SetNumber&) { return r.location.text(); },
    [](const CompareResultRow& r, const SetNumber&) { return r.found_in; },
    [](const CompareResultRow& r, const SetNumber&) { return group_thousands(r.copies); },
    [](const CompareResultRow& r, const SetNumber&) {
        return r.size ? format_size(*r.size) : QString();
    },
    [](const CompareResultRow&, const SetNumber& set) {
        return set ? group_thousands(*set) : QString();
    },
    [](const CompareResultRow& r, const SetNumber&) { return format_modified(r.modified); },
};

// -1, 0 or 1 for two numeric keys of one column.
int compare_numbers(const SortKey& a, const SortKey& b) {
    if (const auto* x = std::get_if<std::int64_t>(&a)) {
        const std::int64_t y = std::get<std::int64_t>(b);
        return *x < y ? -1 : (y < *x ? 1 : 0);
    }
    const double x = std::get<double>(a);
    const double y = std::get<double>(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Stops a ranking or a match that nobody waits for any more, between rows (a
// flag alone: relaxed).
bool stopped(const std::atomic<bool>* cancel, std::size_t done) {
    return cancel != nullptr && (done & 0xFFF) == 0 && cancel->load(std::memory_order_relaxed);
}

// A folded text in up to three pieces (a folder, the separator, the other side's
// folders), read as one.
struct Pieces {
    std::array<QStringView, 3> part;
    int count = 0;
};

// Below, equal or above zero as the two joined texts compare unit by unit.
int compare_pieces(const Pieces& a, const Pieces& b) {
    int ia = 0;
    int ib = 0;
    QStringView x = a.count > 0 ? a.part[0] : QStringView();
    QStringView y = b.count > 0 ? b.part[0] : QStringView();
    for (;;) {
        while (x.isEmpty() && ia + 1 < a.count) {
            x = a.part[static_cast<std::size_t>(++ia)];
        }
        while (y.isEmpty() && ib + 1 < b.count) {
            y = b.part[static_cast<std::size_t>(++ib)];
        }
        if (x.isEmpty() || y.isEmpty()) {
            return x.isEmpty() ? (y.isEmpty() ? 0 : -1) : 1;
        }
        const qsizetype n = std::min(x.size(), y.size());
        const int order = QtPrivate::compareStrings(x.first(n), y.first(n), Qt::CaseSensitive);
        if (order != 0) {
            return order;
        }
        x = x.sliced(n);
        y = y.sliced(n);
    }
}

// The rank of each text key among the folded texts (equal folded texts share a
// rank): each distinct text is folded once and only those are compared.
std::optional<std::vector<int>> text_ranks(const std::vector<SortKey>& keys,
                                           const std::atomic<bool>* cancel) {
    // Texts are told apart by their content; a shared text of the other side's
    // folders first by its buffer, so that it is hashed once, not once per row.
    QHash<QStringView, int> ids;
    ids.reserve(static_cast<qsizetype>(keys.size()));
    QHash<std::pair<const QChar*, qsizetype>, int> shared_ids;
    std::vector<const QString*> distinct;
    std::size_t units = 0;
    auto id_of = [&](const QString* text) {
        auto it = ids.constFind(QStringView(*text));
        if (it == ids.constEnd()) {
            it = ids.insert(QStringView(*text), static_cast<int>(distinct.size()));
            distinct.push_back(text);
            units += static_cast<std::size_t>(text->size());
        }
        return *it;
    };
    const int separator = id_of(&RowLocation::SEPARATOR);

    // Each row's distinct (text, others) pair; a text alone is a pair of its own.
    struct Pair {
        int own;
        int others; // -1: none
    };
    std::vector<Pair> pairs;
    std::vector<int> alone;
    QHash<quint64, int> pair_ids;
    std::vector<int> pair_of;
    pair_of.reserve(keys.size());
    for (const SortKey& key : keys) {
        if (stopped(cancel, pair_of.size())) {
            return std::nullopt;
        }
        const TextKey& text = std::get<TextKey>(key);
        const int own = id_of(text.own);
        if (text.others == nullptr) {
            if (alone.size() <= static_cast<std::size_t>(own)) {
                alone.resize(static_cast<std::size_t>(own) + 1, -1);
            }
            int& pair = alone[static_cast<std::size_t>(own)];
            if (pair < 0) {
                pair = static_cast<int>(pairs.size());
                pairs.push_back({own, -1});
            }
            pair_of.push_back(pair);
            continue;
        }
        const std::pair<const QChar*, qsizetype> buffer{text.others->constData(),
                                                        text.others->size()};
        auto shared = shared_ids.constFind(buffer);
        if (shared == shared_ids.constEnd()) {
            shared = shared_ids.insert(buffer, id_of(text.others));
        }
        const quint64 both =
            (quint64{static_cast<quint32>(own)} << 32) | static_cast<quint32>(*shared);
        auto pair = pair_ids.constFind(both);
        if (pair == pair_ids.constEnd()) {
            pair = pair_ids.insert(both, static_cast<int>(pairs.size()));
            pairs.push_back({own, *shared});
        }
        pair_of.push_back(*pair);
    }
    ids = QHash<QStringView, int>();
    shared_ids.clear();
    pair_ids.clear();
    FoldedTexts folded;
    folded.reserve(distinct.size(), units + units / 8);
    for (const QString* text : distinct) {
        if (stopped(cancel, folded.size())) {
            return std::nullopt;
        }
        folded.add(*text);
    }
    auto pieces_of = [&](const Pair& pair) {
        Pieces p;
        p.part[0] = folded.at(static_cast<std::size_t>(pair.own));
        p.count = 1;
        if (pair.others >= 0) {
            p.part[1] = folded.at(static_cast<std::size_t>(separator));
            p.part[2] = folded.at(static_cast<std::size_t>(pair.others));
            p.count = 3;
        }
        return p;
    };

    // Sorted with their first twelve units inline, so that most comparisons read no
    // text at all; the texts themselves are compared only on an equal start.
    struct Item {
        std::array<std::uint64_t, 3> head;
        int id;
    };
    std::vector<Item> items;
    items.reserve(pairs.size());
    for (std::size_t id = 0; id < pairs.size(); ++id) {
        const Pieces p = pieces_of(pairs[id]);
        Item item{{}, static_cast<int>(id)};
        qsizetype i = 0;
        for (int part = 0; part < p.count && i < 12; ++part) {
            const QStringView text = p.part[static_cast<std::size_t>(part)];
            for (qsizetype j = 0; j < text.size() && i < 12; ++j, ++i) {
                item.head[static_cast<std::size_t>(i / 4)] |= std::uint64_t{text[j].unicode()}
                                                              << (16 * (3 - i % 4));
            }
        }
        items.push_back(item);
    }
    if (cancel != nullptr && cancel->load()) {
        return std::nullopt;
    }
    auto pieces_at = [&](const Item& item) {
        return pieces_of(pairs[static_cast<std::size_t>(item.id)]);
    };
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        return compare_pieces(pieces_at(a), pieces_at(b)) < 0;
    });
    std::vector<int> rank_of_pair(pairs.size());
    int rank = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0 || items[i - 1].head != items[i].head ||
            compare_pieces(pieces_at(items[i - 1]), pieces_at(items[i])) != 0) {
            ++rank;
        }
        rank_of_pair[static_cast<std::size_t>(items[i].id)] = rank;
    }
    for (int& id : pair_of) {
        id = rank_of_pair[static_cast<std::size_t>(id)];
    }
    return pair_of;
}

// The rank of each numeric key (equal values share a rank). A time that is no
// number ranks with "no time": it has no place among the others.
std::optional<std::vector<int>> number_ranks(std::vector<SortKey> keys,
                                             const std::atomic<bool>* cancel) {
    for (SortKey& key : keys) {
        if (const double* time = std::get_if<double>(&key); time != nullptr && std::isnan(*time)) {
            key = -1.0;
        }
    }
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&keys](int a, int b) {
        return compare_numbers(keys[static_cast<std::size_t>(a)],
                               keys[static_cast<std::size_t>(b)]) < 0;
    });
    if (cancel != nullptr && cancel->load()) {
        return std::nullopt;
    }
    std::vector<int> ranks(keys.size());
    int rank = -1;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto at = static_cast<std::size_t>(order[i]);
        if (i == 0 ||
            compare_numbers(keys[static_cast<std::size_t>(order[i - 1])], keys[at]) != 0) {
            ++rank;
        }
        ranks[at] = rank;
    }
    return ranks;
}

// `arrivals` (places in the list of rows) stably ordered by their rank (a
// counting sort); descending reverses the ranks, not the result, so ties keep
// their order both ways, as a stable sort by the keys does.
std::vector<int> ordered_by_rank(const std::vector<int>& arrivals, const std::vector<int>& ranks,
                                 bool descending) {
    int top = 0;
    for (int arrival : arrivals) {
        top = std::max(top, ranks[static_cast<std::size_t>(arrival)] + 1);
    }
    auto slot = [&](int arrival) {
        const int rank = ranks[static_cast<std::size_t>(arrival)];
        return static_cast<std::size_t>(descending ? top - 1 - rank : rank);
    };
    std::vector<int> start(static_cast<std::size_t>(top) + 1, 0);
    for (int arrival : arrivals) {
        ++start[slot(arrival) + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<int> order(arrivals.size());
    for (int arrival : arrivals) {
        order[static_cast<std::size_t>(start[slot(arrival)]++)] = arrival;
    }
    return order;
}

} // namespace

// A column's ranking: the rank of every row's key (equal keys share a rank), and
// every row in rank order (equal ranks in arrival order) beside its rank.
struct ColumnRanks {
    std::vector<int> rank;
    std::vector<std::pair<int, int>> order;
};

namespace {

ColumnRanks with_order(std::vector<int> ranks) {
    ColumnRanks out;
    std::vector<int> all(ranks.size());
    std::iota(all.begin(), all.end(), 0);
    const std::vector<int> sorted = ordered_by_rank(all, ranks, false);
    out.order.reserve(sorted.size());
    for (int arrival : sorted) {
        out.order.emplace_back(ranks[static_cast<std::size_t>(arrival)], arrival);
    }
    out.rank = std::move(ranks);
    return out;
}

// `arrivals` stably ordered by their rank. Places in arrival order (a filter's
// rows, a new table's) are read off the rows in rank order in one pass, which
// touches memory in order; others are counted out.
std::vector<int> in_rank_order(const std::vector<int>& arrivals, const ColumnRanks& ranks,
                               bool descending) {
    if (!std::is_sorted(arrivals.begin(), arrivals.end())) {
        return ordered_by_rank(arrivals, ranks.rank, descending);
    }
    const std::vector<std::pair<int, int>>& order = ranks.order;
    const bool all = arrivals.size() == order.size();
    std::vector<bool> wanted;
    if (!all) {
        wanted.resize(order.size(), false);
        for (int arrival : arrivals) {
            wanted[static_cast<std::size_t>(arrival)] = true;
        }
    }
    std::vector<int> out;
    out.reserve(arrivals.size());
    auto take = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const int arrival = order[i].second;
            if (all || wanted[static_cast<std::size_t>(arrival)]) {
                out.push_back(arrival);
            }
        }
    };
    if (!descending) {
        take(0, order.size());
        return out;
    }
    for (std::size_t end = order.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && order[begin - 1].first == order[end - 1].first) {
            --begin;
        }
        take(begin, end);
        end = begin;
    }
    return out;
}

// Gives a cell no more of its text than it can show: a location may name
// thousands of folders, and laying all of them out for the few that fit before
// the "…" would stall every paint. What is left still overflows the cell, so it
// is cut at the same place and looks the same.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const qsizetype most =
            std::max<qsizetype>(CELL_TEXT_UNITS, qsizetype{8} * std::max(0, option->rect.width()));
        if (option->text.size() > most) {
            const bool split_pair = option->text.at(most).isLowSurrogate();
            option->text.truncate(split_pair ? most - 1 : most);
        }
    }

private:
    static constexpr qsizetype CELL_TEXT_UNITS = 2048;
};

// Shows a label bold while selected rows reach its column, as a header that
// highlights its sections does, without asking whether every row of a column
// is selected: the selection model answers that by visiting each row, and a
// header asks it for every section at every paint (for its neighbours' look
// too), a million rows each once all rows are selected. The header is given a
// selection of its own that stays empty, so it never asks; the view's own is
// asked only whether a row reaches the column, which the first row answers.
class ResultsHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;
    void mark_by(QItemSelectionModel* rows) { rows_ = rows; }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logical) const override {
        QHeaderView::initStyleOptionForIndex(option, logical);
        if (rows_ != nullptr && rows_->hasSelection() &&
            rows_->columnIntersectsSelection(logical, rootIndex())) {
            option->state |= QStyle::State_On;
        }
    }

private:
    QPointer<QItemSelectionModel> rows_;
};

// The labels are painted on the header's viewport, whose font the style sheet
// fixes when it first polishes it: it no longer follows the header on its own.
void follow_header_font(QHeaderView* header) {
    header->viewport()->setFont(header->font());
}

} // namespace

QString format_modified(std::optional<double> modified) {
    if (!modified || !std::isfinite(*modified)) {
        return QString();
    }
    // Seconds are dropped, also before 1970: floor, not truncation.
    const double seconds = std::floor(*modified);
    // Far beyond any calendar the platform converts; also keeps the cast defined.
    if (std::fabs(seconds) > 1e15) {
        return QString();
    }
    const QDateTime local =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::LocalTime);
    if (!local.isValid()) {
        return QString();
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// ----------------------------------------------------------------- rows ----

// The rows of one result, shared by the model and the work it does in the
// background; never changed once made.
struct ResultRows {
    QList<CompareResultRow> compare;
    QList<DuplicateResultRow> duplicates;
    bool is_duplicates = false;

    int size() const {
        return static_cast<int>(is_duplicates ? duplicates.size() : compare.size());
    }
    const CompareResultRow& at(int arrival) const {
        return is_duplicates ? duplicates.at(arrival) : compare.at(arrival);
    }
    SetNumber set_of(int arrival) const {
        return is_duplicates ? SetNumber(duplicates.at(arrival).set) : std::nullopt;
    }
};

namespace {

// The rank of every row's key for `column`; none when cancelled.
std::optional<ColumnRanks> column_ranks(const ResultRows& rows, int column,
                                        const std::atomic<bool>* cancel) {
    const SortKeyOf key_of = SORT_KEYS[static_cast<std::size_t>(column)];
    std::vector<SortKey> keys;
    keys.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        keys.push_back(key_of(rows.at(i), rows.set_of(i)));
    }
    std::optional<std::vector<int>> ranks =
        !keys.empty() && std::holds_alternative<TextKey>(keys.front())
            ? text_ranks(keys, cancel)
            : number_ranks(std::move(keys), cancel);
    if (!ranks || (cancel != nullptr && cancel->load())) {
        return std::nullopt;
    }
    return with_order(std::move(*ranks));
}

// Whether a location holds a folded text: its folder, the separator and the other
// side's folders read as one text. What rows share is matched once per text.
class LocationMatcher {
public:
    explicit LocationMatcher(const QString& folded) : folded_(folded) {
        // A match across a join holds one of the separator's characters.
        for (const QChar c : RowLocation::SEPARATOR) {
            across_joins_ = across_joins_ || folded.contains(c);
        }
    }

    bool matches(const RowLocation& location) {
        if (folded_contains(location.own(), folded_)) {
            return true;
        }
        if (!location.in_both()) {
            return false;
        }
        const QString& others = location.others();
        const std::pair<const QChar*, qsizetype> buffer{others.constData(), others.size()};
        auto known = others_.constFind(buffer);
        if (known == others_.constEnd()) {
            known = others_.insert(buffer, folded_contains(others, folded_));
        }
        if (*known) {
            return true;
        }
        return across_joins_ && folded_contains(around_separator(location), folded_);
    }

private:
    // The separator with enough of each side for a match that crosses it: twice
    // the folded text's length in units, since a character folds to at least one
    // and a unit is at least half a character.
    QString around_separator(const RowLocation& location) const {
        const qsizetype reach = 2 * folded_.size();
        const QString& own = location.own();
        qsizetype from = std::max<qsizetype>(0, own.size() - reach);
        if (from > 0 && own.at(from).isLowSurrogate()) {
            --from;
        }
        const QString& others = location.others();
        qsizetype to = std::min(others.size(), reach);
        if (to < others.size() && others.at(to).isLowSurrogate()) {
            ++to;
        }
        QString around;
        around.reserve(own.size() - from + RowLocation::SEPARATOR.size() + to);
        around.append(QStringView(own).sliced(from))
            .append(RowLocation::SEPARATOR)
            .append(QStringView(others).first(to));
        return around;
    }

    QString folded_;
    bool across_joins_ = false;
    QHash<std::pair<const QChar*, qsizetype>, bool> others_;
};

// The rows a filter keeps, in arrival order; none when cancelled.
std::optional<std::vector<int>> matching_rows(const ResultRows& rows, const ResultFilter& filter,
                                              const std::atomic<bool>* cancel) {
    // Not trimmed: blanks count as characters.
    std::vector<int> kept;
    if (filter.text.isEmpty() && !filter.found_in && !filter.hide_empty) {
        kept.resize(static_cast<std::size_t>(rows.size()));
        std::iota(kept.begin(), kept.end(), 0);
        return kept;
    }
    const QString folded = full_case_fold(filter.text);
    LocationMatcher location_holds(folded);
    kept.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        if (stopped(cancel, static_cast<std::size_t>(i))) {
            return std::nullopt;
        }
        const CompareResultRow& row = rows.at(i);
        if (filter.found_in && row.found_in != *filter.found_in) {
            continue;
        }
        if (filter.hide_empty && row.size && *row.size == 0) {
            continue;
        }
        // The location is folded only when the file name does not match.
        if (!folded.isEmpty() && !folded_contains(row.filename, folded) &&
            !location_holds.matches(row.location)) {
            continue;
        }
        kept.push_back(i);
    }
    return kept;
}

} // namespace

// Where the work in the background hands its results to the model, for as long
// as the model lives: a result that comes later is dropped. The answers wait
// here under the mailbox's own lock and the queued call carries nothing: what
// Qt's event queue carries from thread to thread is ordered by Qt's lock, which
// the thread sanitizer cannot see.
struct ResultsModel::Mailbox {
    std::mutex mutex; // not Qt's: the thread sanitizer sees the order it makes
    ResultsModel* model = nullptr;
    std::deque<std::function<void(ResultsModel*)>> waiting;

    void post(std::function<void(ResultsModel*)> deliver) {
        std::lock_guard lock(mutex);
        if (model == nullptr) {
            return;
        }
        waiting.push_back(std::move(deliver));
        // One call is on its way while anything waits: it takes all there is.
        if (waiting.size() == 1) {
            QMetaObject::invokeMethod(model, "take_mail", Qt::QueuedConnection);
        }
    }

    std::function<void(ResultsModel*)> take() {
        std::lock_guard lock(mutex);
        if (waiting.empty()) {
            return {};
        }
        std::function<void(ResultsModel*)> next = std::move(waiting.front());
        waiting.pop_front();
        return next;
    }
};

// ----------------------------------------------------------------- model ----

const QString ResultsModel::SET_HEADER_TOOLTIP =
    QStringLiteral("Files with the same set number are copies of each other");

ResultsModel::ResultsModel(QObject* parent)
    : QAbstractTableModel(parent), rows_(std::make_shared<const ResultRows>()),
      mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->model = this;
}

ResultsModel::~ResultsModel() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->model = nullptr;
        mailbox_->waiting.clear();
    }
    cancel_all();
}

void ResultsModel::take_mail() {
    while (std::function<void(ResultsModel*)> deliver = mailbox_->take()) {
        deliver(this);
    }
}

void ResultsModel::set_results(QList<CompareResultRow> rows) {
    auto shared = std::make_shared<ResultRows>();
    shared->compare = std::move(rows);
    replace_rows(std::move(shared));
}

void ResultsModel::set_results(QList<DuplicateResultRow> rows) {
    auto shared = std::make_shared<ResultRows>();
    shared->duplicates = std::move(rows);
    shared->is_duplicates = true;
    replace_rows(std::move(shared));
}

bool ResultsModel::in_background() const {
    return total_count() >= background_rows_;
}

void ResultsModel::replace_rows(std::shared_ptr<const ResultRows> rows) {
    beginResetModel();
    cancel_all();
    ++generation_;
    // Half a million rows take a tenth of a second to free: the rows replaced
    // are let go on another thread, where no one else touches them.
    std::shared_ptr<const ResultRows> old = std::exchange(rows_, std::move(rows));
    if (old && old.use_count() == 1) {
        guarded(lc, "Letting go of the rows",
                [&] { run_elsewhere([old = std::move(old)]() mutable { old.reset(); }); });
    }
    ranks_ = {};
    visible_results_.resize(static_cast<std::size_t>(total_count()));
    std::iota(visible_results_.begin(), visible_results_.end(), 0);
    const bool sort_later = sort_column_ && in_background();
    if (sort_column_ && !sort_later) {
        const auto column = static_cast<std::size_t>(*sort_column_);
        ranks_[column] =
            std::make_shared<const ColumnRanks>(*column_ranks(*rows_, *sort_column_, nullptr));
        visible_results_ =
            in_rank_order(visible_results_, *ranks_[column], sort_order_ == Qt::DescendingOrder);
    }
    endResetModel();
    if (sort_later) {
        // Shown in the order given until the sort is ready.
        Op sort;
        sort.column = sort_column_;
        sort.order = sort_order_;
        pending_.push_back(std::move(sort));
        drain(false);
    }
}

int ResultsModel::total_count() const {
    return rows_->size();
}

int ResultsModel::set_filter(const QString& text, const std::optional<QString>& found_in,
                             bool hide_empty) {
    Op filter;
    filter.filter = true;
    filter.wanted = ResultFilter{text, found_in, hide_empty};
    enqueue(std::move(filter));
    drain(true);
    return rowCount();
}

void ResultsModel::request_filter(const ResultFilter& wanted) {
    Op filter;
    filter.filter = true;
    filter.wanted = wanted;
    enqueue(std::move(filter));
    drain(false);
}

void ResultsModel::sort(int column, Qt::SortOrder order) {
    Op sort;
    sort.column = column >= 0 && column < static_cast<int>(COLUMN_LABELS.size())
                      ? std::optional<int>(column)
                      : std::nullopt;
    sort.order = order;
    enqueue(std::move(sort));
    drain(false);
}

void ResultsModel::enqueue(Op op) {
    op.serial = ++next_serial_;
    if (!op.filter) {
        sort_column_ = op.column;
        sort_order_ = op.order;
        pending_.push_back(std::move(op));
        return;
    }
    // A filter's rows depend on no filter or sort waiting before it, only on the
    // sort last asked for: it takes their place.
    for (const Op& waiting : pending_) {
        for (const auto& flag : {waiting.cancel, waiting.ordering}) {
            if (flag) {
                flag->store(true);
            }
        }
    }
    pending_.clear();
    op.column = sort_column_;
    op.order = sort_order_;
    if (in_background() && !op.wanted.text.isEmpty()) {
        op.cancel = std::make_shared<std::atomic<bool>>(false);
        run_in_background([rows = rows_, wanted = op.wanted, cancel = op.cancel, mailbox = mailbox_,
                           generation = generation_, serial = op.serial] {
            Ranks matches;
            try {
                std::optional<std::vector<int>> kept = matching_rows(*rows, wanted, cancel.get());
                if (!kept) {
                    return;
                }
                matches = std::make_shared<const std::vector<int>>(std::move(*kept));
            } catch (const std::exception& e) {
                // Worked out on the window thread instead.
                qCWarning(lc, "Filtering the results failed: %s", e.what());
            }
            mailbox->post([generation, serial, matches](ResultsModel* model) {
                guarded(lc, "Showing the filtered results",
                        [&] { model->take_matches(generation, serial, matches); });
            });
        });
    }
    pending_.push_back(std::move(op));
}

bool ResultsModel::ready(Op& op, bool now) {
    now = now || !in_background();
    if (op.column && !ranks_[static_cast<std::size_t>(*op.column)]) {
        const auto column = static_cast<std::size_t>(*op.column);
        if (!now) {
            if (!ranking_[column]) {
                start_ranks(*op.column);
            }
            return false;
        }
        if (ranking_[column]) {
            ranking_[column]->store(true);
            ranking_[column].reset();
        }
        ranks_[column] =
            std::make_shared<const ColumnRanks>(*column_ranks(*rows_, *op.column, nullptr));
    }
    if (!op.filter && op.column && !op.ordered) {
        // The rows' new order is counted out in the background, from arrival
        // order too: at a million rows it is milliseconds the window need not wait.
        if (!now) {
            if (!op.ordering) {
                start_ordering(op);
            }
            return false;
        }
        if (op.ordering) {
            op.ordering->store(true);
            op.ordering.reset();
        }
    }
    if (op.filter && !op.matches) {
        if (!now && op.cancel) {
            return false; // being matched
        }
        if (op.cancel) {
            op.cancel->store(true);
        }
        op.matches =
            std::make_shared<const std::vector<int>>(*matching_rows(*rows_, op.wanted, nullptr));
    }
    return true;
}

void ResultsModel::drain(bool now) {
    while (!pending_.empty() && ready(pending_.front(), now)) {
        const Op op = std::move(pending_.front());
        pending_.pop_front();
        apply(op);
    }
    // What the waiting operations need is worked out side by side; what no
    // operation needs any more is let go.
    std::array<bool, 7> needed{};
    if (sort_column_) {
        needed[static_cast<std::size_t>(*sort_column_)] = true;
    }
    for (const Op& op : pending_) {
        if (op.column) {
            const auto column = static_cast<std::size_t>(*op.column);
            needed[column] = true;
            if (!ranks_[column] && !ranking_[column]) {
                start_ranks(*op.column);
            }
        }
    }
    for (std::size_t column = 0; column < needed.size(); ++column) {
        if (!needed[column]) {
            ranks_[column].reset();
            if (ranking_[column]) {
                ranking_[column]->store(true);
                ranking_[column].reset();
            }
        }
    }
}

void ResultsModel::apply(const Op& op) {
    std::vector<int> next;
    const bool descending = op.order == Qt::DescendingOrder;
    if (op.filter) {
        next = op.column ? in_rank_order(*op.matches, *ranks_[static_cast<std::size_t>(*op.column)],
                                         descending)
                         : *op.matches;
    } else if (op.column) {
        next = op.ordered
                   ? *op.ordered
                   : in_rank_order(visible_results_, *ranks_[static_cast<std::size_t>(*op.column)],
                                   descending);
    } else {
        // Back to arrival order among the rows visible now; the filter stays.
        std::vector<bool> shown(static_cast<std::size_t>(total_count()), false);
        for (int arrival : visible_results_) {
            shown[static_cast<std::size_t>(arrival)] = true;
        }
        next.reserve(visible_results_.size());
        for (int i = 0; i < total_count(); ++i) {
            if (shown[static_cast<std::size_t>(i)]) {
                next.push_back(i);
            }
        }
    }
    // A sort shows the same rows: a selection of all of them stays all of them.
    relayout(std::move(next), !op.filter);
    if (op.filter) {
        Q_EMIT filter_applied(rowCount());
    }
}

void ResultsModel::start_ranks(int column) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ranking_[static_cast<std::size_t>(column)] = cancel;
    run_in_background([rows = rows_, column, cancel, mailbox = mailbox_, generation = generation_] {
        RankOrder ranks;
        try {
            std::optional<ColumnRanks> found = column_ranks(*rows, column, cancel.get());
            if (!found) {
                return;
            }
            ranks = std::make_shared<const ColumnRanks>(std::move(*found));
        } catch (const std::exception& e) {
            // Worked out on the window thread instead.
            qCWarning(lc, "Sorting the results failed: %s", e.what());
        }
        mailbox->post([generation, column, ranks](ResultsModel* model) {
            guarded(lc, "Showing the sorted results",
                    [&] { model->take_ranks(generation, column, ranks); });
        });
    });
}

void ResultsModel::take_ranks(quint64 generation, int column, RankOrder ranks) {
    if (generation != generation_) {
        return;
    }
    const auto at = static_cast<std::size_t>(column);
    ranking_[at].reset();
    if (!ranks) {
        drain(true);
        return;
    }
    ranks_[at] = std::move(ranks);
    drain(false);
}

void ResultsModel::take_matches(quint64 generation, quint64 serial, Ranks matches) {
    if (generation != generation_) {
        return;
    }
    for (Op& op : pending_) {
        if (op.filter && op.serial == serial) {
            op.cancel.reset();
            op.matches = std::move(matches); // none: matched on the window thread
            break;
        }
    }
    drain(false);
}

void ResultsModel::start_ordering(Op& op) {
    op.ordering = std::make_shared<std::atomic<bool>>(false);
    run_in_background([visible = visible_results_,
                       ranks = ranks_[static_cast<std::size_t>(*op.column)],
                       descending = op.order == Qt::DescendingOrder, cancel = op.ordering,
                       mailbox = mailbox_, generation = generation_, serial = op.serial] {
        if (cancel->load()) {
            return;
        }
        Ranks ordered;
        try {
            ordered = std::make_shared<const std::vector<int>>(
                in_rank_order(visible, *ranks, descending));
        } catch (const std::exception& e) {
            // Worked out on the window thread instead.
            qCWarning(lc, "Sorting the results failed: %s", e.what());
        }
        mailbox->post([generation, serial, ordered](ResultsModel* model) {
            guarded(lc, "Showing the sorted results",
                    [&] { model->take_ordered(generation, serial, ordered); });
        });
    });
}

void ResultsModel::take_ordered(quint64 generation, quint64 serial, Ranks ordered) {
    if (generation != generation_) {
        return;
    }
    for (Op& op : pending_) {
        if (!op.filter && op.serial == serial && op.ordering) {
            op.ordering.reset();
            if (!ordered) {
                drain(true);
                return;
            }
            op.ordered = std::move(ordered);
            break;
        }
    }
    drain(false);
}

void ResultsModel::cancel_all() {
    for (const Op& op : pending_) {
        for (const auto& flag : {op.cancel, op.ordering}) {
            if (flag) {
                flag->store(true);
            }
        }
    }
    pending_.clear();
    for (auto& ranking : ranking_) {
        if (ranking) {
            ranking->store(true);
            ranking.reset();
        }
    }
}

std::vector<bool> ResultsModel::take_selected_records() {
    std::vector<bool> records;
    if (selection_ == nullptr || !selection_->hasSelection()) {
        return records;
    }
    records.assign(static_cast<std::size_t>(total_count()), false);
    const QItemSelection ranges = selection_->selection();
    for (const QItemSelectionRange& range : ranges) {
        if (range.parent().isValid()) {
            continue;
        }
        const int last = std::min(range.bottom(), rowCount() - 1);
        for (int row = std::max(0, range.top()); row <= last; ++row) {
            records[static_cast<std::size_t>(visible_results_[static_cast<std::size_t>(row)])] =
                true;
        }
    }
    selection_->clearSelection();
    return records;
}

void ResultsModel::select_records(const std::vector<bool>& records) {
    if (records.empty() || selection_ == nullptr) {
        return;
    }
    // Runs of selected rows, each one range.
    QItemSelection ranges;
    const int rows = rowCount();
    const int last_column = columnCount() - 1;
    for (int row = 0; row < rows;) {
        if (!records[static_cast<std::size_t>(visible_results_[static_cast<std::size_t>(row)])]) {
            ++row;
            continue;
        }
        const int top = row;
        while (row < rows &&
               records[static_cast<std::size_t>(visible_results_[static_cast<std::size_t>(row)])]) {
            ++row;
        }
        ranges.append(QItemSelectionRange(index(top, 0), index(row - 1, last_column)));
    }
    if (!ranges.isEmpty()) {
        selection_->select(ranges, QItemSelectionModel::Select);
    }
}

void ResultsModel::relayout(std::vector<int> visible, bool same_rows) {
    // The selection crosses as the records it holds, a few ranges after: kept
    // through the layout change, the selection model would hold a persistent
    // index for every selected row and look each one up again, which at a
    // million selected rows stalls every sort and filter.
    if (same_rows && every_row_selected()) {
        // Nothing to look up: every row is selected before and after.
        selection_->clearSelection();
        relayout_rows(std::move(visible));
        select_every_row();
        return;
    }
    const std::vector<bool> selected = take_selected_records();
    relayout_rows(std::move(visible));
    select_records(selected);
}

bool ResultsModel::every_row_selected() const {
    const int rows = rowCount();
    if (selection_ == nullptr || rows == 0 || !selection_->hasSelection()) {
        return false;
    }
    // The ranges' rows, joined: a few ranges, whatever the rows.
    std::vector<std::pair<int, int>> spans;
    const int last_column = columnCount() - 1;
    for (const QItemSelectionRange& range : selection_->selection()) {
        if (range.parent().isValid() || range.left() > 0 || range.right() < last_column) {
            return false; // not whole rows: the general path keeps what it holds
        }
        spans.emplace_back(range.top(), range.bottom());
    }
    std::sort(spans.begin(), spans.end());
    int covered = -1; // the last row covered so far
    for (const auto& [top, bottom] : spans) {
        if (top > covered + 1) {
            return false;
        }
        covered = std::max(covered, bottom);
    }
    return covered >= rows - 1;
}

void ResultsModel::select_every_row() {
    selection_->select(QItemSelection(index(0, 0), index(rowCount() - 1, columnCount() - 1)),
                       QItemSelectionModel::Select);
}

void ResultsModel::relayout_rows(std::vector<int> visible) {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> records;
    records.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before) {
        const int row = index.row();
        records.push_back(
            row >= 0 && row < rowCount() ? visible_results_[static_cast<std::size_t>(row)] : -1);
    }

    visible_results_ = std::move(visible);

    if (!before.isEmpty()) {
        std::vector<int> new_row(static_cast<std::size_t>(total_count()), -1);
        for (std::size_t row = 0; row < visible_results_.size(); ++row) {
            new_row[static_cast<std::size_t>(visible_results_[row])] = static_cast<int>(row);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            const int arrival = records[static_cast<std::size_t>(i)];
            const int row = arrival >= 0 ? new_row[static_cast<std::size_t>(arrival)] : -1;
            after.append(row >= 0 ? createIndex(row, before[i].column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

const CompareResultRow& ResultsModel::result_at(int row) const {
    return rows_->at(visible_results_.at(static_cast<std::size_t>(row)));
}

SetNumber ResultsModel::set_at(int row) const {
    return rows_->set_of(visible_results_.at(static_cast<std::size_t>(row)));
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_results_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(COLUMN_LABELS.size());
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(COLUMN_LABELS.size())) {
        return QVariant();
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(COLUMN_LABELS[static_cast<std::size_t>(section)]);
    }
    if (role == Qt::ToolTipRole && section == SET) {
        return SET_HEADER_TOOLTIP;
    }
    return QVariant();
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return QVariant();
    }
    const int arrival = visible_results_[static_cast<std::size_t>(index.row())];
    if (role == PATH_ROLE) {
        return index.column() == FILENAME ? QVariant(rows_->at(arrival).path()) : QVariant();
    }
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    QString text;
    guarded(lc, "Formatting a results cell", [&] {
        text = DISPLAY_TEXT[static_cast<std::size_t>(index.column())](rows_->at(arrival),
                                                                      rows_->set_of(arrival));
    });
    return text;
}

// ----------------------------------------------------------------- view ----

ResultsTable::ResultsTable(QWidget* parent)
    : QWidget(parent), model(new ResultsModel(this)), table(new QTableView) {
    own_table_ = table;
    table->setModel(model);
    setup_ui();
}

ResultsTable::~ResultsTable() {
    // A view that nobody placed is still ours.
    if (own_table_ && own_table_->parent() == nullptr) {
        delete own_table_.data();
    }
}

void ResultsTable::setup_ui() {
    auto* columns = new ResultsHeader(Qt::Horizontal, table);
    // As the view's own header is: a click sorts.
    columns->setSectionsClickable(true);
    table->setHorizontalHeader(columns);
    columns->mark_by(table->selectionModel());
    columns->setSelectionModel(new QItemSelectionModel(model, columns));
    model->follow_selection(table->selectionModel());
    table->setItemDelegate(new CellDelegate(table));
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setFrameShape(QFrame::NoFrame);
    // Rows have one fixed height: a wrapped path would show only its first part
    // ("/tmp/..."); one line cut at its end reads better.
    table->setWordWrap(false);

    QHeaderView* header = table->horizontalHeader();
    set_scaled_font(header, &table_header_font);
    follow_header_font(header);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (std::size_t column = 0; column < COLUMN_WIDTHS.size(); ++column) {
        header->setSectionResizeMode(static_cast<int>(column), QHeaderView::Interactive);
    }
    header->setSectionResizeMode(ResultsModel::MODIFIED, QHeaderView::Stretch);

    apply_scaled_sizes();

    header_ = header;
    // Widths of shown columns are remembered, so a column hidden across a zoom
    // change comes back at its own width rather than collapsed.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column >= 0 && column < static_cast<int>(shown_widths_.size()) && size > 0) {
            shown_widths_[static_cast<std::size_t>(column)] = size;
        }
    });
    header->installEventFilter(this);

    header->setCascadingSectionResizes(false);
    // The header marks the columns of the selection itself (ResultsHeader) and
    // repaints when the view's selection changes.
    header->setHighlightSections(false);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, header,
            [header] { header->viewport()->update(); });
    header->setMouseTracking(true);

    table->setAlternatingRowColors(true);

    header->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSortingEnabled(true);

    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        guarded(lc, "Showing the results menu", [&] { show_context_menu(position); });
    });
}

void ResultsTable::apply_scaled_sizes() {
    const double scale = ui_scale();
    for (std::size_t i = 0; i < COLUMN_WIDTHS.size(); ++i) {
        const int column = static_cast<int>(i);
        int width = 0;
        if (!applied_scale_) {
            width = px(COLUMN_WIDTHS[i]);
        } else if (scale != *applied_scale_) {
            const int now =
                table->isColumnHidden(column) ? shown_widths_[i] : table->columnWidth(column);
            width = std::max(1, static_cast<int>(std::nearbyint(now * scale / *applied_scale_)));
        } else {
            continue;
        }
        // A hidden column keeps the width for its next showing.
        table->setColumnWidth(column, width);
        shown_widths_[i] = width;
    }
    applied_scale_ = scale;
    // Every row has the default height. The header tells the view of each row
    // it resizes, one signal per row, and the view then repaints them one by
    // one: at a million rows a zoom step would freeze the window. Told nothing,
    // the view is laid out once.
    QHeaderView* rows = table->verticalHeader();
    const int row_height = px(ROW_HEIGHT);
    if (rows->defaultSectionSize() != row_height) {
        {
            const QSignalBlocker quiet(rows);
            rows->setDefaultSectionSize(row_height);
        }
        table->doItemsLayout();
    }
}

bool ResultsTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::FontChange) {
        guarded(lc, "Rescaling the results table", [this] {
            follow_header_font(header_);
            apply_scaled_sizes();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ResultsTable::show_context_menu(const QPoint& position) {
    const QModelIndex index = table->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    // Taken now: the entries act on this text whatever the table does meanwhile.
    const QString path = model->result_at(index.row()).path();

    QMenu menu(table);
    QAction* open_action = menu.addAction(QStringLiteral("Open containing folder"));
    QAction* copy_action = menu.addAction(QStringLiteral("Copy path"));
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(position));
    if (chosen == open_action) {
        // The desktop's own opener, never a shell; a failure is passed over.
        open_folder_in_desktop(PathRules::native().parent(path));
    } else if (chosen == copy_action) {
        QGuiApplication::clipboard()->setText(path);
    }
}

void ResultsTable::populate_results(QList<CompareResultRow> results) {
    model->set_results(std::move(results));
}

void ResultsTable::populate_results(QList<DuplicateResultRow> results) {
    model->set_results(std::move(results));
}

int ResultsTable::apply_filter(const QString& text, const std::optional<QString>& found_in,
                               bool hide_empty) {
    return model->set_filter(text, found_in, hide_empty);
}

void ResultsTable::request_filter(const ResultFilter& filter) {
    model->request_filter(filter);
}

int ResultsTable::total_row_count() const {
    return model->total_count();
}

void ResultsTable::clear_results() {
    model->set_results(QList<CompareResultRow>());
}

} // namespace mervak
