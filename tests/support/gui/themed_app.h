#pragma once

// Makes the test application look and behave as the program at start-up: the
// theme's fonts, the keyboard-only button focus (a click shows no focus look)
// and the theme at zoom 1.0. Call it from initTestCase.

namespace mervak::test {

void prepare_themed_app();

} // namespace mervak::test
