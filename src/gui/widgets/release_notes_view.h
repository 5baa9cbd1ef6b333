#pragma once

// What a new version brings: a section label over a well of release notes, one
// row a note (a dash, then the note with its opening words highlighted). The
// well scrolls by keyboard and is never taller than its cap. Every character of
// a note shows as written: nothing in it is read as markup.

#include "updates/manifest.h"

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace mervak {

class ReleaseNotesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_HEIGHT = 168;    // design pixels: the well's cap
    static constexpr int SCROLLBAR_WIDTH = 3; // design pixels the scroll bar takes
    static constexpr int ROW_SPACING = 6;     // design pixels between rows
    static constexpr int DASH_GAP = 8;        // design pixels between dash and text
    // What the view holds of a signed manifest's notes, however many it carries:
    // the first MAX_NOTES notes, each cut to MAX_NOTE_CHARS characters (lead and
    // text together), then one line that counts the rest.
    static constexpr int MAX_NOTES = 50;
    static constexpr int MAX_NOTE_CHARS = 500;

    explicit ReleaseNotesView(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QScrollArea* notes_area() const { return notes_area_; }
    // The rows of the notes shown now; null before the first show_notes.
    QVBoxLayout* rows() const { return rows_; }

    // Shows `label` above the well, names the well `accessible_name`, replaces
    // every row with one row per note (within the caps above), and scrolls back
    // to the top.
    void show_notes(const QString& label, const QString& accessible_name,
                    const QList<ReleaseNote>& notes);

    // The well exactly as tall as its rows while they fit, else the cap with a
    // scroll bar. Call after the owner's layout has given the well its width.
    void fit_height();

    // One row: the dash beside the note's word-wrapped rich text.
    static QHBoxLayout* build_row(const ReleaseNote& note);
    // The rich text of a note: the lead in the bright text colour, a space, then
    // the text; both escaped, quotes included.
    static QString markup(const ReleaseNote& note);
    // The note cut to MAX_NOTE_CHARS characters, never inside one that a reader
    // sees as one, with "…" where it was cut.
    static ReleaseNote capped(const ReleaseNote& note);
    // "…and N more", N with a comma thousands separator.
    static QString more_text(qint64 count);

private:
    QLabel* label_;
    QScrollArea* notes_area_;
    QVBoxLayout* rows_ = nullptr;
};

// `text` with &, <, >, " and ' written as entities, the ampersand first.
QString escape_html_with_quotes(const QString& text);

} // namespace mervak
