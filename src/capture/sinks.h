#pragma once


#include "store/refusal.h"

namespace pelzwick {

// Where a live capture tells what went wrong while it runs; the desktop
// program shows a box, the headless command a line. Called from the
// capture's worker: implementations must not block it (the desktop program
// posts the box to the UI thread).
class IRefusalSink {
public:
    virtual ~IRefusalSink() = default;
    virtual void Report(const Refusal& refusal) = 0;
};

// Progress of a file load: the percentage, for every frame; the sink words
// it. Implementations may repaint less often but must show the final value.
// The loader asks IsCancelled now and then (from its own thread); once it
// answers true the load stops and keeps what it has read.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void ReportProgress(double percent) = 0;
    // The input was accepted (opened, its format and headers read) and its
    // first frame is about to be stored; a refused input never gets here.
    // The caller may empty the document and store the run's options now:
    // the loader reads them only after this call.
    virtual void Accept() {}
    virtual void Finish() {}
    virtual bool IsCancelled() const { return false; }
};

}  // namespace pelzwick
