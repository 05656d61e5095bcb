// A library that imports another, for device-host to name the one missing
// when it is copied away from it.
extern "C" const char* stdtitre();
extern "C" const char* _ctitre() { return stdtitre(); }
