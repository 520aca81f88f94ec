/* LeakSanitizer settings of every sanitizer-build program that draws with
 * OpenGL (zav-client and the test programs that open GL windows): the
 * system libraries behind the windows keep memory to the end, and the GL
 * driver's thread-local storage cannot be scanned.
 *
 * LeakSanitizer's tracer crashed at the end of such programs now and then
 * ("Tracer caught signal 11"): once the software GL driver's thread-local
 * storage has been used, the sanitizer holds a dynamic TLS range for it that
 * is no address, and scanning it kills the leak check and fails the program's
 * exit. These programs' leak checks scan no thread-local storage, which can
 * only report more, and the blocks it then reports, glibc's records of the
 * libraries dlopen loaded that only glibc's TLS points to, are suppressed.
 * Being compiled into the programs, the setting holds however they are
 * started: by a test, by the fault matrix or by hand. */

__attribute__((visibility("default"), used)) const char* __lsan_default_options(void) {
    return "use_tls=0";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions(void) {
    return
        /* Memory the system's font libraries (reached by FLTK through Xft)
         * and Mesa's software rasterizer keep for the life of the process. */
        "leak:libfontconfig.so\n"
        "leak:libXft.so\n"
        "leak:swrast_dri.so\n"
        /* Without the TLS scan: glibc's list of the libraries dlopen added to
         * the global scope, the dependency list of a library dlopen loads
         * (the X library loads its cursor library so when a window first
         * gets a cursor), and a thread's last dlerror text. */
        "leak:add_to_global_resize\n"
        "leak:_dl_map_object_deps\n"
        "leak:_dlerror_run\n";
}
