#pragma once

// The old place of this public record, kept for the one include that still names it (the autofocus bench): new code
// includes <devices/AutofocusSensitivity.h>.

#include <devices/AutofocusSensitivity.h>
