// Compiled into the executables of the address-sanitizer build only (zv_keep_libraries_loaded in
// ZvBuild.cmake): no library is unloaded. The leak check at exit reads the globals of every
// library still mapped and names every frame of its reports. A library that a display or GL
// connection loads and unloads again (Mesa's software GL driver) would otherwise leave its buffers
// reachable only from memory no longer mapped, reported as leaks of an unnamed module, which no
// suppression can name. The definition must lie in the executable itself: the sanitizer's runtime,
// loaded before every other library, has a dlclose of its own that would otherwise be bound.

#if defined(__SANITIZE_ADDRESS__)
extern "C" int dlclose(void*) noexcept
{
    return 0;
}
#endif
