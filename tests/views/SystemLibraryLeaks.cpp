// The GL tests open an X display and a Mesa context under the virtual X
// server. Fontconfig (through FLTK's Xft) and Mesa's software rasterizer keep
// allocations until the process ends, which LeakSanitizer reports; they are
// not the project's, so only those two libraries are left out of its report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:swrast_dri.so\n";
}
