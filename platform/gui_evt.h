// The input event that the on-screen GUI receives from the main window, with
// its event types and the key codes of the three editing keys.
#pragma once

#include <cstdint>

// Event types of gui_evt.
constexpr int GUI_EVT_KEYUP = 2;
constexpr int GUI_EVT_PENMOVE = 3;
constexpr int GUI_EVT_PENDOWN = 4;
constexpr int GUI_EVT_PENUP = 5;
// A typed character: the key of a text event is a Unicode code point, which
// an entry appends as UTF-8.
constexpr int GUI_EVT_TEXT = 6;
// Key codes the GUI receives for the three editing keys (all other keys arrive as their virtual-key code).
constexpr int GUI_KEY_ESCAPE = 0xff1b;
constexpr int GUI_KEY_BACKSPACE = 0xff08;
constexpr int GUI_KEY_RETURN = 0xff0d;
// Cursor keys: an entry takes them and does nothing.
constexpr int GUI_KEY_LEFT = 0xff51;
constexpr int GUI_KEY_RIGHT = 0xff53;

// An input event as the on-screen GUI receives it (passed by value).
struct gui_evt {
    int32_t type; // GUI_EVT_*
    int32_t key;  // key released: GUI_KEY_* or the virtual-key code
    int32_t x;    // pen: client pixels
    int32_t y;
    int32_t button; // 1 press and release, 0 move
};
