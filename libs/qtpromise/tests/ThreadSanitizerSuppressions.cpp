// Qt and GLib are not built for ThreadSanitizer. The promise library announces each hand-over
// through Qt's event queue to the detector, but the queued call object itself is written and
// read inside that queue (posted call events, wait conditions); a watched future is likewise
// shared under Qt's own locks. Reports whose
// stack passes through those hand-overs, and GLib's own wake-ups, are silenced. Races anywhere
// else in our code still show.

extern "C" const char* __tsan_default_suppressions()
{
    return "race:QtPromise::detail::postTo\n"
           "race:QtPromise::resolveFuture\n"
           "race:QFutureInterface\n"
           "race:QtPrivate::ResultStoreBase\n"
           "race:QMetaObject::invokeMethodImpl\n"
           "race:QWaitCondition\n"
           "race:libglib-2.0.so\n";
}
