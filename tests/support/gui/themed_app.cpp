/*
 * Registers fonts and installs the button focus object on the first call only; each call resets
 * the zoom to 1.0.
 */
#include "support/gui/themed_app.h"

#include "gui/keyboard_focus.h"
#include "gui/theme/loader.h"
#include "support/gui/render_shot.h"

#include <QApplication>

namespace mervak::test {

void prepare_themed_app() {
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        register_fonts(*qApp);
        new KeyboardOnlyButtonFocus(qApp);
    }
    theme_at_zoom(1.0);
}

} // namespace mervak::test
