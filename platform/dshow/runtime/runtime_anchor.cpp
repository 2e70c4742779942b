// Compiled into every target that links the run time (not into the run time itself): one reference
// to it, so that the linker keeps the library whose classes register with COM when it loads.
extern "C" const int SkyvaneDirectShowRunTime;

namespace {
[[gnu::used]] const int* const kRunTimeAnchor = &SkyvaneDirectShowRunTime;
}  // namespace
