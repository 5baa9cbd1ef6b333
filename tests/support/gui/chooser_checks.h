#pragma once

// The checks both duplicate-set choosers take alike: that one opens as tall as
// its content, and its pictures at each zoom with every text whole.

#include "support/gui/dialog_fit.h"
#include "support/gui/duplicate_sets.h"
#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QString>
#include <QTest>

#include <memory>

namespace mervak::test {

// What is wrong with the chooser that `make(sets)` builds (a unique_ptr) from
// `count` sets of two copies, one of them below a folder named with an "&",
// shown at `zoom`: it is not as tall as its content, or its list does not end
// above the footer's buttons. Empty when nothing is.
template <typename Make> QString chooser_fit_fault(double zoom, int count, Make make) {
    theme_at_zoom(zoom);
    const auto back_to_one = qScopeGuard([] { theme_at_zoom(1.0); });
    DuplicateSets sets;
    for (int i = 0; i < count; ++i) {
        sets[QStringLiteral("h%1").arg(i)] = {
            file_info(QStringLiteral("/c/Tom&Jerry/%1.jpg").arg(i)),
            file_info(QStringLiteral("/c/%1.jpg").arg(i))};
    }
    const auto dialog = make(sets);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) {
        return QStringLiteral("the chooser was never shown");
    }
    return dialog_fit_fault(
        dialog.get(), dialog->sets_scroll(),
        dialog->template findChild<QPushButton*>(QStringLiteral("dialogPrimary")));
}

// The sets the choosers' pictures show: a photo in two places (three with
// `third_photo`, the third below long folder names), a budget in three, and
// two empty notes.
inline DuplicateSets picture_sets(bool third_photo) {
    DuplicateSets sets;
    FileInfoList photos{
        file_info("/home/ada/Pictures/Trips/2019 Lisbon/IMG_2041.jpg", 2.0, 4718592),
        file_info("/home/ada/Pictures/Backup/IMG_2041.jpg", 1.0, 4718592)};
    if (third_photo) {
        photos.append(file_info("/home/ada/Pictures/Trips/2019 Lisbon/Day 3 - Belém and the "
                                "riverside walk/Edited exports for the family album/IMG_2041.jpg",
                                3.0, 4718592));
    }
    sets[QStringLiteral("9f2c4e1a")] = photos;
    sets[QStringLiteral("5b7d0c33")] = {
        file_info("/home/ada/Documents/budget.xlsx", 3.0, 20480),
        file_info("/home/ada/Documents/Old/budget copy.xlsx", 1.0, 20480),
        file_info("/home/ada/Desktop/budget.xlsx", 2.0, 20480)};
    sets[QStringLiteral("e3b0c442")] = {file_info("/home/ada/notes/empty.txt", 1.0, 0),
                                        file_info("/home/ada/notes/old/empty.txt", 2.0, 0)};
    return sets;
}

// At each zoom: the chooser that `make()` builds (a unique_ptr), left by
// `prepare` as the user leaves it, saved as the picture `name`; every text of
// it is whole.
template <typename Make, typename Prepare>
void render_chooser_at_every_zoom(const QString& name, Make make, Prepare prepare) {
    for_each_zoom([&](double zoom) {
        const auto dialog = make();
        prepare(*dialog);
        save_render(dialog.get(), name, zoom);
        VERIFY_TEXTS_WHOLE(dialog.get());
    });
}

} // namespace mervak::test
