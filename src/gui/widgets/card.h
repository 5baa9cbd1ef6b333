#pragma once

// The framed panel every tool tab is built of: a header strip (lime dot and the
// title in capitals) over a body layout that the tab fills. The look comes from
// the style sheet alone, through the object names and the "dragActive" property.

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QShowEvent;
class QVBoxLayout;

namespace mervak {

inline constexpr char DRAG_ACTIVE_PROPERTY[] = "dragActive";
inline constexpr char FLUSH_PROPERTY[] = "flush";

class Card : public QFrame {
    Q_OBJECT
public:
    // A flush card lets its body run to the card's edges (a table, a tree) and
    // sets its header apart with a divider; chosen once, here.
    explicit Card(const QString& label, bool flush = false, QWidget* parent = nullptr);

    QFrame* header() const { return header_; }
    QLabel* label() const { return label_; }
    // Widgets appended here sit at the right end of the header strip.
    QHBoxLayout* header_layout() const { return header_layout_; }
    QVBoxLayout* body() const { return body_; }

    // The title shows `label` upper-cased.
    void set_label(const QString& label);
    // Appends `widget` to the header strip, vertically centred.
    void add_header_widget(QWidget* widget);
    // Switches the drag-over look of the card and its title. Only the property
    // and the style change, so nothing inside the card moves.
    void set_drag_active(bool active);

protected:
    // Every show brings the card and its contents to the current zoom.
    void showEvent(QShowEvent* event) override;

private:
    QFrame* header_;
    QLabel* label_;
    QHBoxLayout* header_layout_;
    QVBoxLayout* body_;
};

} // namespace mervak
