#pragma once
// The command line of zav-client. Recognised options (long form in brackets):
//   -h (--help)          print the usage text and end the process with 0
//   -d (--daemon)        daemon mode on
//   -v (--version)       print the version and go on
//   -n (--nosdk)         no frames into the System V output block
//   -r (--reproject)     reprojection on (already the default)
//   -i (--initialize) X  "download": download the calibration; "path": install
//                        it from the folder of the last -p (whatever the order)
//   -p (--path) X        the initialisation folder, used only with -i path
//   -c (--connect) X, -l (--list), -s (--singlereg): accepted, no effect.
// Unknown options and missing arguments are reported on the error output by
// getopt_long and otherwise ignored, as are arguments that are no options.

namespace zavclient {

// Sets the switches of ClientFlags.h from the arguments. Runs getopt_long
// from the start of argv (it may reorder argv, as getopt_long does). Returns
// normally, or ends the process with 0 for "-h".
void ParseCommandLine(int argc, char** argv);

// Prints the banner and the usage text to standard output, then exit(0).
[[noreturn]] void PrintUsage();

}  // namespace zavclient
