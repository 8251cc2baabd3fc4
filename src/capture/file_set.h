#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/file_loader.h"

namespace pelzwick {

class CPelzwickDoc;

// Loads several capture files into `doc` as one run, as LoadCaptureFile
// loads one (which it does when given one name). The frames are taken in
// time order: at each step the earliest of the files' next frames, as
// mergecap merges by default (on equal time stamps the frame of the file whose
// first frame is earlier, then of the file given first, where mergecap takes
// the later file's); a file's frames that step back in time keep their place
// within the file. A gap between two
// files is a gap of the run, each file's link type is decoded as its own,
// and the filter is compiled for each file.
//
// The files are read and decoded on up to `threads` threads at once, one
// file per thread (0: DefaultLoadThreads()), an uncompressed libpcap or
// pcapng file of the layout one file's load walks itself by that walk on
// its thread (libpcap the rest it leaves); their frames are merged in
// order on the calling thread, which alone reports progress (the bytes of
// every file) and asks whether the load is cancelled. A decoded batch of a
// file's frames that no other file's frame falls among is taken whole. A cancelled
// load keeps the merged frames up to the first frame it no longer has.
//
// A file that cannot be read is in the result's refusedFiles while the
// others load; when every file is refused the first refusal is the result's
// refusal. A file cut short adds a LoadCutShort warning naming it, with its
// own frame count; its frames up to the cut are loaded.
LoadResult LoadCaptureFiles(CPelzwickDoc& doc, const std::vector<std::string>& fileNames, const std::string& filter,
                            IProgressSink& progress, const ReportSink& report, unsigned threads = 0);

// The members of the ring of save files that `member` belongs to
// ("run_00003_20261218184500.pcap": every "run_NNNNN_YYYYmmddHHMMSS.pcap"
// beside it), oldest first, as the ring writer numbered them. Nothing when
// the name is not one a ring writer gives.
std::optional<std::vector<std::string>> FileSetMembers(const std::string& member);

}  // namespace pelzwick
