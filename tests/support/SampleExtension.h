#pragma once
// What the sample extension library (SampleExtensionLibrary.cpp) tells a
// test about the objects of its two classes. The test finds the functions
// with dlsym in the library the client loaded.

extern "C" {

struct SampleExtensionState {
    char className[32];
    int initializeCalls;
    void* ui;
    void* tracker;
    int trackerFrames;
};

// The number of objects created so far.
typedef int (*SampleExtensionCountFunction)();
// The state of object `index` (creation order); false for no such object.
typedef bool (*SampleExtensionStateFunction)(int index, SampleExtensionState* state);

}  // extern "C"

#define SAMPLE_EXTENSION_COUNT "zavSampleExtensionCount"
#define SAMPLE_EXTENSION_STATE "zavSampleExtensionState"
