/*
 * Keeps text literal in tooltips, by escaping what Qt would read as markup, and in log views, by
 * inserting through a document cursor and reading back one string per text block.
 */
#include "gui/widgets/plain_text.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace mervak {

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QString escaped = text.toHtmlEscaped();
    // Must follow the escaping, which would otherwise turn these tags into visible text.
    escaped.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped + QStringLiteral("</p>");
}

void append_plain_line(QTextEdit* log, const QString& line) {
    insert_plain_line(log, line);
    QScrollBar* scroll = log->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void insert_plain_line(QTextEdit* log, const QString& line) {
    QTextDocument* doc = log->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // An empty document already holds one empty block, so the first line fills it rather than
    // starting a second.
    if (!doc->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(line);
}

QStringList plain_lines(const QTextEdit* log) {
    QStringList lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    // That lone empty block would otherwise be reported as one blank line.
    if (lines.size() == 1 && lines.first().isEmpty()) {
        lines.clear();
    }
    return lines;
}

} // namespace mervak
