// The sanitizers' options of every program of this folder in the address-sanitizer build: each
// loads Qt WebEngine, which the checks cannot follow. The vptr check's suppressions are in
// ubsan-suppressions.txt beside this file. The engine frees some of its own objects with another
// size than they were made with (its frames alone on the stack, sized deletion compiled in one
// part of it and not in another), so that check is left out of these programs; the project's own
// code keeps it in every other program. The environment's options still come after these.

#if defined(__SANITIZE_ADDRESS__)

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:suppressions=" ZV_WEBPANEL_UBSAN_SUPPRESSIONS;
}

#endif
