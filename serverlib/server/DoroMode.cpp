/*
 * Turns a number into a mode: 6 passes, 7 does not.
 */
#include "server/DoroMode.h"

std::optional<DoroMode> DoroModeFromInt(std::int64_t value) {
    if (value < DORO_MODE_TRAINING || value > DORO_MODE_CAMERAS_GONE) return std::nullopt;
    return static_cast<DoroMode>(value);
}
