#pragma once
// The texts of the About window and the About page: the maker's notice
// line, the legal notice and the notices of the libraries the client is
// built with.

#include <string>

namespace zavclient {

// Shown under the version line of the About window and the About page.
constexpr const char* kMakerNotice = "Copyright (c) Norvek. All rights reserved.";

// The About window's information box.
extern const char* const kLegalNotice;

// The notices of the libraries linked into the client, one block per
// library: its name, the Debian package it comes from, its copyright
// holders and its licence.
std::string LibraryNotices();

}  // namespace zavclient
