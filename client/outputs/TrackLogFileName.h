#pragma once
// The names the track log writes to: the date-time stamped name and the free
// "name (n)" beside an existing file. Folder part, base name and extension
// are split as a path library splits them: the folder part is everything up
// to the last "/", the extension the part of the base name from its last ".".

#include <ctime>
#include <functional>
#include <string>

// file with the local time `when` as "%Y%m%d_%H%M%S " in front of its base
// name and its extension replaced by ".csv": /data/run.txt at 14:05:09 on
// 2 March 2024 gives /data/20240302_140509 run.csv.
std::string StampedLogFileName(const std::string& file, const std::tm& when);

// The first of "base (1).ext", "base (2).ext", ... in file's folder for
// which `exists` is false; file itself when it does not exist.
std::string KeepBothLogFileName(const std::string& file,
                                const std::function<bool(const std::string&)>& exists);
