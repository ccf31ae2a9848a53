#pragma once

namespace zv {

/// How an acquisition keeps its locations in focus.
enum class AutofocusState : int
{
    NO_AUTOFOCUS = 0,       // heights come from the focus map alone
    SOFTWARE_AUTOFOCUS = 1, // the procedure runs its autofocus action
    HARDWARE_AUTOFOCUS = 2, // the location shot runs the laser-spot autofocus
};

} // namespace zv
