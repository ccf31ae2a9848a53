// OpenCV's image decoders, the independent reader of the written TIFF files, load GDAL, whose
// uninstrumented mutexes the detector sees taken in both orders on the one test thread. Only
// those reports inside GDAL are silenced; our own code is still checked.

extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libgdal.so\n";
}
