// Qt and the C++ runtime are not built for ThreadSanitizer: the futures' result stores, the
// reference counts of Qt data and of stored exceptions, and Qt's own mutexes synchronise in code
// the detector cannot see, so it reports races inside them that are none. Only those internals
// are silenced here; races in our own code still show.

extern "C" const char* __tsan_default_suppressions()
{
    return "race:QtPrivate::ResultStoreBase\n"
           "race:QFutureInterface\n"
           "race:QWaitCondition\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
