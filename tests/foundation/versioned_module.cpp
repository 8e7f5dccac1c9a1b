// A module that only carries a version resource for the tests.
extern "C" __declspec(dllexport) int VersionedModuleMarker() { return 1; }
