#pragma once
// Opens a web page in whatever browser the machine has. The browsers are
// probed by name, in a fixed order, along PATH; the first one found is
// started on the page as a process of its own, without a shell, and the
// client does not wait for it.

#include <string>
#include <vector>

// The browser names in the order they are probed.
const std::vector<std::string>& BrowserNames();

// Whether `url` is a web address the client may hand to a browser: it
// starts with "http://" or "https://" (scheme in any letter case) and holds
// no control characters. Nothing else (a file, a "-" option, a script
// scheme) is ever opened.
bool IsWebAddress(const std::string& url);

// The full path of the executable regular file `name` in one of PATH's
// folders (PATH unset: the system's default search path); empty when there
// is none. Empty and relative PATH entries are not searched.
std::string FindInPath(const std::string& name);

// Starts the first browser that is found and can be executed on `url`,
// which it gets as its one argument. False when `url` is not a web address
// or no browser could be started. The browser runs detached: it is not a
// child of the client, so nothing is left to reap when it ends.
bool OpenInBrowser(const std::string& url);
