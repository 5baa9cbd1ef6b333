#include "gui/widgets/release_notes_view.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "utils/text_format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace mervak {

namespace {
constexpr int VIEW_SPACING = 8;
constexpr int WELL_MARGIN_X = 14;
constexpr int WELL_MARGIN_Y = 11;

const QString ELLIPSIS = QStringLiteral("\u2026");

// The longest start of `text` of at most `room` characters that ends between two
// characters a reader sees (never inside a surrogate pair or before a mark).
QString start_of(const QString& text, qsizetype room) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(std::max<qsizetype>(0, room));
    if (!graphemes.isAtBoundary()) {
        graphemes.toPreviousBoundary();
    }
    return text.left(std::max<qsizetype>(0, graphemes.position()));
}

// The height `layout` needs at `width`, its margins included.
int layout_height_for(QVBoxLayout* layout, int width) {
    if (layout->hasHeightForWidth()) {
        return layout->totalHeightForWidth(width);
    }
    return layout->totalSizeHint().height();
}
} // namespace

QString escape_html_with_quotes(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QWidget(parent) {
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("sectionLabel"));
    label_->setTextFormat(Qt::PlainText);
    set_scaled_font(label_, &section_label_font);

    notes_area_ = new QScrollArea;
    notes_area_->setObjectName(QStringLiteral("notesScroll"));
    notes_area_->setWidgetResizable(true);
    notes_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The arrow and page keys scroll the well once it has the focus.
    notes_area_->setFocusPolicy(Qt::StrongFocus);

    // Design pixels: the owner's apply_scale takes them to the zoom.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(VIEW_SPACING);
    layout->addWidget(label_);
    layout->addWidget(notes_area_);
}

void ReleaseNotesView::show_notes(const QString& label, const QString& accessible_name,
                                  const QList<ReleaseNote>& notes) {
    label_->setText(label);
    notes_area_->setAccessibleName(accessible_name);

    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("notesHost"));
    auto* rows = new QVBoxLayout(host);
    rows->setContentsMargins(WELL_MARGIN_X, WELL_MARGIN_Y, WELL_MARGIN_X, WELL_MARGIN_Y);
    rows->setSpacing(ROW_SPACING);
    // A manifest may carry any number of notes of any length: the rows cost what
    // the caps allow, never what was sent.
    const qsizetype shown = std::min<qsizetype>(notes.size(), MAX_NOTES);
    for (qsizetype i = 0; i < shown; ++i) {
        rows->addLayout(build_row(capped(notes[i])));
    }
    if (notes.size() > shown) {
        auto* more = new QLabel(more_text(notes.size() - shown));
        more->setObjectName(QStringLiteral("notesItem"));
        more->setTextFormat(Qt::PlainText);
        rows->addWidget(more);
    }
    rows_ = rows;
    // The area deletes the previous host with its rows.
    notes_area_->setWidget(host);
    // A host added after the first zoom pass still gets the zoom's sizes.
    apply_scale(host);
    notes_area_->verticalScrollBar()->setValue(0);
}

void ReleaseNotesView::fit_height() {
    if (rows_ == nullptr) {
        return;
    }
    const int frame = 2 * notes_area_->frameWidth();
    const int inner = notes_area_->width() - frame;
    int content = layout_height_for(rows_, inner);
    const int cap = px(MAX_HEIGHT);
    if (content + frame > cap) {
        // The rows will scroll: measure them beside the scroll bar.
        content = layout_height_for(rows_, inner - px(SCROLLBAR_WIDTH));
    }
    notes_area_->setFixedHeight(std::min(content + frame, cap));
}

QHBoxLayout* ReleaseNotesView::build_row(const ReleaseNote& note) {
    auto* dash = new QLabel(QStringLiteral("\u2014"));
    dash->setObjectName(QStringLiteral("notesDash"));
    dash->setTextFormat(Qt::PlainText);

    auto* text = new QLabel(markup(note));
    text->setObjectName(QStringLiteral("notesItem"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->setSpacing(DASH_GAP);
    row->addWidget(dash, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

ReleaseNote ReleaseNotesView::capped(const ReleaseNote& note) {
    if (note.lead.size() + note.text.size() <= MAX_NOTE_CHARS) {
        return note;
    }
    // One character of the cap is left for the ellipsis.
    const qsizetype room = MAX_NOTE_CHARS - 1;
    if (note.lead.size() >= room) {
        return {start_of(note.lead, room) + ELLIPSIS, QString()};
    }
    return {note.lead, start_of(note.text, room - note.lead.size()) + ELLIPSIS};
}

QString ReleaseNotesView::more_text(qint64 count) {
    return ELLIPSIS + QStringLiteral("and ") + group_thousands(count) + QStringLiteral(" more");
}

QString ReleaseNotesView::markup(const ReleaseNote& note) {
    const QString text = escape_html_with_quotes(note.text);
    if (note.lead.isEmpty()) {
        return text;
    }
    const QString* colour = mervak::palette().find(QStringLiteral("text_high"));
    return QStringLiteral("<span style=\"color:") + (colour ? *colour : QString()) +
           QStringLiteral(";\">") + escape_html_with_quotes(note.lead) +
           QStringLiteral("</span> ") + text;
}

} // namespace mervak
