#pragma once

#include "framework/assets.hpp"

// Tables that the build generates and links into the program.
namespace quorvex {

// The front end (the page, its script, style sheet and fonts).
framework::AssetTable embedded_front_end();

// The application's icons.
framework::AssetTable embedded_icons();

}  // namespace quorvex
