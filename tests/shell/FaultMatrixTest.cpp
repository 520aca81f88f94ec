// The fault matrix: end to end over the real programs (zav-server on a
// simulated camera whose two targets move, zav-client under the virtual X
// server with every output on: the block read through the plain C reader
// and the project's reader, DTrack, VRPN read by an outside client), each
// cell one event (a server killed, stopped, terminated, restarted; the
// client interrupted, terminated, hung up, killed, stopped and continued,
// started twice; a reader holding or dying in the readers' lock) at one
// moment (tracking idle, the server inside a command, the reconnect's modal
// window open, a connect under way, the client's quit, a training under
// way, the Save Model window open, the server inside the save of a trained
// model or between its work and its answer, the question whether to
// overwrite a model open, the server between the overwrite's renames, a
// model open on the Edit page with and without a change not yet saved, a
// registration recording and the Register Origin window's under way).
// Every moment is confirmed before its event from outside the client (the
// quit's: the block's alive word 0, the process running, its lock held), or
// the cell fails saying that the moment was not reached. Before its event
// every cell moves the client's main window (a setting changed through the
// window). The same invariants are checked in every cell:
// - every output carried the moving targets before the event (where the
//   unit tracks up to it, still in the two seconds before), and no pose
//   passes for current in any output longer than the outputs guide's bound
//   (3 s DTrack and VRPN, 3.1 s the block) and the look's own period after
//   the scene stood so (the block's: after the client wrote its latest
//   frame, by its frame clock), nor one whose rotation is not the scene's when it
//   stood at that position (judged against the simulator's truth, the
//   looks' times taken once their reads were done), nor one that matches no
//   time of the scene; each pose is judged against the target it names
//   (the block's slot, whose name is that target's model's, DTrack's body
//   id, VRPN's sensor, the track log's column name), and a stamped one
//   against where its target stood at its stamp's time (a frame repeated as
//   new passes the age bound, not this);
// - the connected word (both readers) drops to 0 within the silence bound
//   after the unit's server went (a server stopped inside a command the
//   client took: that command's reply time-out) and stays 0 until the unit
//   is back, and no pose of the lost unit is valid while it says 0; the
//   unit is back when the outputs carry the scene again;
// - the stamps of the block (a slot written again) and of the DTrack lines
//   never repeat or go back;
// - the client's own quit starts no reconnect;
// - the main loop answers each probe within kLoopAnswerBound (within
//   kInputAnswerBound just after the cell's own input; within
//   kBusyAnswerBound while its thread was busy drawing), probed all along,
//   also while the server is stopped and during the quit;
// - the client ends only as the cell asks (or, its server gone for good,
//   cleanly after its box saying so); never by a crash, with another
//   status or without a word; the quit's time is the process's own end;
// - an interrupt, SIGTERM or SIGHUP ends the client within kQuitBound;
//   with unsaved work (a training, a trained model) the first interrupt
//   asks instead, once: the question stays open, unanswered, and stderr
//   says that a second interrupt quits without saving, which then ends the
//   client within kQuitBound and names what was not saved (unless the
//   client had said before the interrupt that forced the quit that it lost
//   the unit, and the work with it) and, inside the overwrite, the rename
//   the unit took without answering as not confirmed; SIGTERM and SIGHUP
//   end it without asking;
// - after every end nothing of the client is left (block, semaphore set,
//   instance lock file), a client started over a killed one's leftovers
//   runs, and the settings file holds every key the client ran with and
//   the changes made through the window after every clean end;
// - after a training's and an edit's cells the server's model database
//   agrees with what the client told the user: nothing stored that the
//   user did not confirm, a model called saved is there and one called not
//   saved is not (a server gone for good may leave the client not knowing,
//   and saying so), and no model of the user's is renamed or gone without
//   a word saying where it is; a model called saved carries the ID the
//   user chose, and its points the distances the trainer measured between
//   them (whatever the model's size) and, for a model of no more points
//   than the scene has markers, the markers' geometry; a server that went on
//   within a command's reply bound is never said not to have answered;
// - the track log, started on the Interfacing page, carried the moving
//   targets, and its rows match the scene within a millimetre at their
//   stamps, which count from its first row and only increase, with no
//   position held while the stamps move on, up to the last frame the
//   client sent on DTrack; the settings file after a quit holds the change
//   the user made on that page;
// - every failure box after a server's death names its cause in its text,
//   and no other box shows but the moment's own questions.
// A failed invariant is reported with the cell's name; each cell also
// prints one "matrix|cell|PASS or FAIL|what failed" line, which
// tools/fault-matrix/run-matrix.sh gathers into the table; with
// ZAV_FAULT_MATRIX_LOGS=1 every cell prints its logs (the block at 10 Hz,
// the probes' answer times, the outputs' judgement, the ends, the client's
// output and boxes, the server's log across its restarts).
//
// The quick cells run in the test command; the rest only with
// ZAV_FAULT_MATRIX=all (the script sets it), since each cell starts both
// programs and waits out the bounds.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/DeviceListRows.h"
#include "base/DeviceView.h"
#include "base/EditDeviceList.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/InstanceLock.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockReader.h"
#include "outputs/LoopbackReceiver.h"
#include "outputs/OutputBlockLayout.h"
#include "outputs/TrackerSharedMemory.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "simcam/MeasurementSummary.h"
#include "simcam/SimScene.h"
#include "support/FakeZAVInterface.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

// Last: Xlib defines macros (Success, None) that other headers use as names.
#include "BuiltMainWindow.h"
#include "MainLoopProbe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The client declares a silent server lost after three missed status polls
// of one second at most (DoroClient::SilenceBound: 3 s at the scene's
// 60 Hz). The outputs' own bounds on a pose's age are the guide's
// (DocumentedAgeBound); this is how long a cell lets a fault stand before
// and after its event so that every bound has passed, with a margin for
// the loss's handling on a busy machine.
constexpr double kClientSilenceBound = 3.0;
constexpr double kPastTheBounds = kClientSilenceBound + 1.5;
// A server that stopped inside a command the client took is silent by that
// command's reply time-out (TypedReply's 10 s), not by the status polls.
constexpr double kCommandReplyBound = 10.0;
// How long a second client process on the channel may take to be refused,
// and a client whose loss box was answered to end.
constexpr double kSecondProcessWatch = 10.0;
constexpr double kLossExitBound = 20.0;
// How long after the silence bound the client may take to mark the loss in
// its block (its status check's look, the slots cleared first).
constexpr double kLossHandling = 1.0;
// The track log's rows carry the DTrack line's poses: the same bound.
constexpr double kLogAgeBound = 3.0;
// The main loop repaints an exposed patch within this time, and within the
// longer one right after the cell's own input (AnswerBoundAt). The guides
// promise no repaint time; what they promise of a live window (a quit asked
// while a command waits is answered once the command had its 2 s of grace)
// needs a loop that runs at least that often. On a loaded machine (load 13
// to 34 on 8 cores) the software renderer took up to 1.5 s for a frame
// before any event; a loop blocked for longer still fails.
constexpr double kLoopAnswerBound = 2.0;
// (a page's first frame drawn by the software renderer took 1.8 s at a load
// of 12 on 8 cores; a freeze of 3 s after a click still fails).
constexpr double kInputAnswerBound = 2.5;
// A look answered later passes only while the client's main thread was busy
// for most of it (kBusyShare of the look: running, or ready to run and
// waiting for a processor): a loop drawing with the software renderer on a
// machine that gives it little time (at loads of 30 to 50 on 8 cores, a
// first frame took up to 3.75 s), not one that waits for a lock, a reply or
// a sleep, which sleeps meanwhile. Up to this bound, which every look waits
// for.
constexpr double kBusyAnswerBound = 5.0;
constexpr double kBusyShare = 0.5;
// An interrupt (or SIGTERM, SIGHUP) without unsaved work ends the client
// within this time.
constexpr double kQuitBound = 10.0;
// How long after the event each cell watches the outputs.
constexpr double kWatchSeconds = kPastTheBounds + 3.0;

// Commands of the shared-memory protocol at which the server stops itself
// (its test-only ZAV_SERVER_STOP_AFTER_COMMAND): the status poll, sent once
// a second while a unit is connected (the first once the cell armed the
// stop: its outputs and track log all begun, however long a busy machine
// took for them), and the version query that opens every connect.
constexpr int kStatusPollCommand = 53;
constexpr const char* kStopInConnect = "130";
// The trained model's save (its store command), before its handler runs
// and (ZAV_SERVER_STOP_BEFORE_REPLY) after its work, before its answer; and
// the overwrite between its two renames (the old model set aside, the new
// one not yet renamed: before the second rename's handler).
constexpr const char* kStopInSave = "2";
constexpr const char* kStopBeforeSaveAnswer = "2";
constexpr const char* kStopInOverwrite = "11:2";
// The Edit page's model read when a model is selected (the connect's model
// synchronisation has read the still scene's two models before it), and its
// "Save changes" (the model's write).
constexpr const char* kStopInEditSelect = "8:3";
constexpr const char* kStopInEditSave = "11";
// The main thread's commands of the sweep's cells, at which the server
// stops at their first take once the cell armed the stop: a model's status
// set (as a one-entry list of the command that sets several), the model
// list's renewal, the frame rate read (the unit's poll, once a second,
// renews it for the main window's triggering text).
constexpr int kSetModelStatusCommand = 82;
// The model list the units' threads renew, which the Edit tab shows.
constexpr int kGetExtendedModelListCommand = 29;
constexpr int kGetFramerateCommand = 57;

// The ID the Save Model window offers, which the cells leave as it is, and
// how near a trained model's distances must be to its markers' (the
// simulated unit reconstructs them within a fraction of a millimetre).
constexpr int kChosenModelId = 1;
constexpr double kGeometryTolerance = 0.0005;
// How near a trained model's stored points must lie to the distances the
// trainer measured between two of its markers and stored with them, and to
// the scene's markers' (healthy runs: up to 0.51 mm; a point moved 5 mm lies
// 4 mm or more off).
constexpr double kTableTolerance = 0.001;

// Where each cell moves the client's main window before its event (the
// settings give it 100, 120 at the start).
constexpr int kMovedWindowX = 137;
constexpr int kMovedWindowY = 143;

// The names typed into the Save Model window: a free one, and the still
// scene's first model, which the save then offers to overwrite.
constexpr const char* kFreeName = "trained";
constexpr const char* kTakenName = "model1";
// The name the Edit page's cells give the first model (a letter typed at
// the end of its name).
const std::string kEditedName = std::string(kTakenName) + "x";
// The client's stderr lines of an interrupt with work a quit would leave:
// the first one's question announced (its end is the same whether the work
// is unsaved or a change the unit has not confirmed), and the forced quit's
// naming of unsaved work and of unconfirmed changes.
constexpr const char* kAskedLine = "Answer the client's question, or press Ctrl-C again";
constexpr const char* kForcedLine = "Quitting without saving; not saved: ";
constexpr const char* kForcedUnconfirmedLine =
    "Quitting without the unit's answer; not confirmed: ";
// The client's stderr words for a change the unit took without answering.
constexpr const char* kUnconfirmedLine = "; not confirmed: ";

// Output-block keys of this process, apart from those of the other client
// tests of the shell suite (0x5A000000 + 4 * pid below 0x5A040000).
int BlockKey() {
    static const int key =
        zavtest::NoteRunKey(0x5A080000 + static_cast<int>(getpid() % 0xFFFF) * 4);
    return key;
}
int SemaphoreKey() {
    return BlockKey() + 1;
}

enum class Moment {
    kIdle,
    kCommand,
    kModal,
    kConnect,
    kQuit,
    kTraining,
    kSaveWindow,
    kSave,
    kSaveAnswer,
    kOverwriteQuestion,
    kOverwrite,
    kEdit,
    kEditChanged,
    kRegistration,
    kOriginRecording,
    kEditPage,
    // The server stopped inside a command the main thread sends, while the
    // unit tracks: a model switched off in the Tracking page's device list
    // (the tracker view drawing meanwhile), the Edit tab clicked (its list
    // read), the idle tick's poll of the unit.
    kTrackingCommand,
    kEditTab,
    kIdleTick,
};

// The moments of a training, at which the client holds work that a quit
// would lose (the training under way, also once a model is stored: the
// unit trains on), and whose questions are left to the user.
bool Trains(Moment moment) {
    return moment == Moment::kTraining || moment == Moment::kSaveWindow ||
           moment == Moment::kSave || moment == Moment::kSaveAnswer ||
           moment == Moment::kOverwriteQuestion || moment == Moment::kOverwrite;
}

// The moments with work a quit would lose: a training's, a model changed
// on the Edit page and not saved, a registration recording under way, the
// Register Origin window's recording under way.
bool HasUnsavedWork(Moment moment) {
    return Trains(moment) || moment == Moment::kEditChanged || moment == Moment::kRegistration ||
           moment == Moment::kOriginRecording;
}

enum class Event {
    kServerKill,
    kServerStop,
    kServerStopAndContinue,
    kServerRestart,
    kInterrupt,
    kInterruptTwice,
    kTerminate,
    kHangUp,
    kClientKill,
    kSecondClient,
    kReaderHoldsLock,
    kReaderKilledInLock,
    kServerTerminate,
    kClientStopAndContinue,
    // The cells of the paths whose faults are mended elsewhere (Cell's
    // `awaits`):
    kServerStopThenSelect,     // the server stopped, then a model selected
    kServerStopThenSave,       // the server stopped, then "Save changes"
    kSaveBehindStoppedServer,  // the same, the server continued 14 s later
    kSecondClientProcess,      // a second client process on the channel
    kClientPause,              // the client stopped 4 s and continued
    kServerKillAnswerYes,      // the server killed, its loss box answered
};

struct Cell {
    const char* name;
    Moment moment;
    Event event;
    bool quick;  // runs in the test command
    // A cell of a path whose client or channel faults are mended on their
    // own: what it waits for. It fails until that mend is in, and it is
    // never quick.
    const char* awaits = nullptr;
};

// What the awaiting cells wait for.
constexpr const char* kAwaitsLiveCommands =
    "every unit command of a page beside a live window, its loss within the silence bound";
constexpr const char* kAwaitsReadBack = "a save that ends without its answer read back";
constexpr const char* kAwaitsClaim = "the channel's claim: a second client process refused";
constexpr const char* kAwaitsOwnPause = "the client's own pause not taken for its server's silence";
constexpr const char* kAwaitsSweep =
    "no unit read on the main thread outside a live wait (drawing, page switches, the idle tick)";

bool KillsOrStopsServer(Event event) {
    return event == Event::kServerKill || event == Event::kServerStop ||
           event == Event::kServerRestart || event == Event::kServerTerminate ||
           event == Event::kServerStopThenSelect || event == Event::kServerStopThenSave ||
           event == Event::kSaveBehindStoppedServer || event == Event::kServerKillAnswerYes;
}

// The table (a cell that fails until a mend made elsewhere is in names it
// in `awaits`). Combinations left out, and why:
// - server events once the server is already dead (the modal window's
//   moment comes from a kill): only its restart means something there.
// - reader events at the command, modal and connect moments: the readers'
//   lock is the client's block's, independent of the unit's state; idle and
//   quit cover it.
// - a second client at the command, modal and connect moments: the
//   instance lock does not depend on the unit either (idle and quit).
// - SIGTERM and SIGHUP at the command and connect moments: the same quit
//   path as the interrupt, which those moments check; SIGHUP at the
//   training's moments: the same path as SIGTERM, which they check.
// - a server stopped and continued during the training, a killed client
//   and reader events at the save's moments: the training is a stream like
//   tracking (idle covers them), the save a command like any other.
const Cell kCells[] = {
    {"IdleServerKilled", Moment::kIdle, Event::kServerKill, true},
    {"IdleServerStopped", Moment::kIdle, Event::kServerStop, false},
    {"IdleServerStoppedAndContinued", Moment::kIdle, Event::kServerStopAndContinue, false},
    {"IdleServerRestarted", Moment::kIdle, Event::kServerRestart, false},
    {"IdleInterrupted", Moment::kIdle, Event::kInterrupt, true},
    {"IdleInterruptedTwice", Moment::kIdle, Event::kInterruptTwice, false},
    {"IdleTerminated", Moment::kIdle, Event::kTerminate, false},
    {"IdleHungUp", Moment::kIdle, Event::kHangUp, false},
    {"IdleClientKilled", Moment::kIdle, Event::kClientKill, false},
    {"IdleSecondClient", Moment::kIdle, Event::kSecondClient, false},
    {"IdleReaderKilledInLock", Moment::kIdle, Event::kReaderKilledInLock, false},
    {"IdleReaderHoldsLock", Moment::kIdle, Event::kReaderHoldsLock, false},
    {"IdleServerTerminated", Moment::kIdle, Event::kServerTerminate, false},
    {"IdleClientStoppedAndContinued", Moment::kIdle, Event::kClientStopAndContinue, false},
    {"CommandServerLeftStopped", Moment::kCommand, Event::kServerStop, true},
    {"CommandServerKilled", Moment::kCommand, Event::kServerKill, false},
    {"CommandServerContinued", Moment::kCommand, Event::kServerStopAndContinue, false},
    {"CommandServerRestarted", Moment::kCommand, Event::kServerRestart, false},
    {"CommandInterrupted", Moment::kCommand, Event::kInterrupt, false},
    {"ModalInterrupted", Moment::kModal, Event::kInterrupt, false},
    {"ModalTerminated", Moment::kModal, Event::kTerminate, false},
    {"ModalHungUp", Moment::kModal, Event::kHangUp, false},
    {"ModalClientKilled", Moment::kModal, Event::kClientKill, false},
    {"ModalServerRestarted", Moment::kModal, Event::kServerRestart, false},
    {"ConnectInterrupted", Moment::kConnect, Event::kInterrupt, false},
    {"ConnectServerKilled", Moment::kConnect, Event::kServerKill, false},
    {"ConnectServerContinued", Moment::kConnect, Event::kServerStopAndContinue, false},
    {"QuitServerKilled", Moment::kQuit, Event::kServerKill, false},
    {"QuitServerStopped", Moment::kQuit, Event::kServerStop, false},
    {"QuitInterruptedAgain", Moment::kQuit, Event::kInterruptTwice, false},
    {"QuitReaderHoldsLockSecondClient", Moment::kQuit, Event::kReaderHoldsLock, false},
    {"QuitServerRestarted", Moment::kQuit, Event::kServerRestart, false},
    {"TrainingServerKilled", Moment::kTraining, Event::kServerKill, false},
    {"TrainingServerStopped", Moment::kTraining, Event::kServerStop, false},
    {"TrainingServerRestarted", Moment::kTraining, Event::kServerRestart, false},
    {"TrainingInterrupted", Moment::kTraining, Event::kInterrupt, true},
    {"TrainingInterruptedTwice", Moment::kTraining, Event::kInterruptTwice, false},
    {"TrainingTerminated", Moment::kTraining, Event::kTerminate, false},
    {"TrainingClientKilled", Moment::kTraining, Event::kClientKill, false},
    {"TrainingSecondClient", Moment::kTraining, Event::kSecondClient, false},
    {"SaveWindowServerKilled", Moment::kSaveWindow, Event::kServerKill, false},
    {"SaveWindowInterrupted", Moment::kSaveWindow, Event::kInterrupt, false},
    {"SaveWindowTerminated", Moment::kSaveWindow, Event::kTerminate, false},
    {"SaveServerKilled", Moment::kSave, Event::kServerKill, false},
    {"SaveServerLeftStopped", Moment::kSave, Event::kServerStop, false},
    {"SaveServerContinued", Moment::kSave, Event::kServerStopAndContinue, false},
    {"SaveServerRestarted", Moment::kSave, Event::kServerRestart, false},
    {"SaveInterrupted", Moment::kSave, Event::kInterrupt, false},
    {"SaveInterruptedTwice", Moment::kSave, Event::kInterruptTwice, false},
    {"SaveAnswerServerKilled", Moment::kSaveAnswer, Event::kServerKill, false},
    {"SaveAnswerServerContinued", Moment::kSaveAnswer, Event::kServerStopAndContinue, false},
    {"SaveAnswerServerRestarted", Moment::kSaveAnswer, Event::kServerRestart, false},
    {"SaveAnswerInterrupted", Moment::kSaveAnswer, Event::kInterrupt, false},
    {"QuestionInterrupted", Moment::kOverwriteQuestion, Event::kInterrupt, false},
    {"QuestionInterruptedTwice", Moment::kOverwriteQuestion, Event::kInterruptTwice, false},
    {"QuestionTerminated", Moment::kOverwriteQuestion, Event::kTerminate, false},
    {"QuestionHungUp", Moment::kOverwriteQuestion, Event::kHangUp, false},
    {"QuestionServerKilled", Moment::kOverwriteQuestion, Event::kServerKill, false},
    {"QuestionServerRestarted", Moment::kOverwriteQuestion, Event::kServerRestart, false},
    {"OverwriteServerKilled", Moment::kOverwrite, Event::kServerKill, false},
    {"OverwriteServerContinued", Moment::kOverwrite, Event::kServerStopAndContinue, false},
    {"OverwriteServerRestarted", Moment::kOverwrite, Event::kServerRestart, false},
    {"OverwriteInterrupted", Moment::kOverwrite, Event::kInterrupt, false},
    {"OverwriteClientKilled", Moment::kOverwrite, Event::kClientKill, false},
    {"OverwriteTerminated", Moment::kOverwrite, Event::kTerminate, false},
    {"TrainingServerTerminated", Moment::kTraining, Event::kServerTerminate, false},
    {"EditInterrupted", Moment::kEdit, Event::kInterrupt, false},
    {"EditServerLeftStopped", Moment::kEdit, Event::kServerStop, false},
    {"EditChangedInterrupted", Moment::kEditChanged, Event::kInterrupt, false},
    {"EditChangedInterruptedTwice", Moment::kEditChanged, Event::kInterruptTwice, false},
    {"EditChangedTerminated", Moment::kEditChanged, Event::kTerminate, false},
    {"EditChangedHungUp", Moment::kEditChanged, Event::kHangUp, false},
    {"EditChangedServerLeftStopped", Moment::kEditChanged, Event::kServerStop, false},
    {"RegistrationInterrupted", Moment::kRegistration, Event::kInterrupt, false},
    {"RegistrationInterruptedTwice", Moment::kRegistration, Event::kInterruptTwice, false},
    {"RegistrationTerminated", Moment::kRegistration, Event::kTerminate, false},
    {"RegistrationHungUp", Moment::kRegistration, Event::kHangUp, false},
    {"RegistrationServerKilled", Moment::kRegistration, Event::kServerKill, false},
    {"OriginRecordingInterrupted", Moment::kOriginRecording, Event::kInterrupt, false},
    {"OriginRecordingInterruptedTwice", Moment::kOriginRecording, Event::kInterruptTwice, false},
    {"OriginRecordingTerminated", Moment::kOriginRecording, Event::kTerminate, false},
    {"OriginRecordingServerKilled", Moment::kOriginRecording, Event::kServerKill, false},
    // The paths this round's client and channel mends cover: these cells
    // fail until those mends are in (`awaits`), and run only in the whole
    // matrix.
    {"EditSelectServerStopped", Moment::kEditPage, Event::kServerStopThenSelect, false,
     kAwaitsLiveCommands},
    {"EditSaveServerStopped", Moment::kEditChanged, Event::kServerStopThenSave, false,
     kAwaitsLiveCommands},
    {"EditSaveServerContinued", Moment::kEditChanged, Event::kSaveBehindStoppedServer, false,
     kAwaitsReadBack},
    {"IdleSecondClientProcess", Moment::kIdle, Event::kSecondClientProcess, false, kAwaitsClaim},
    {"IdleClientPaused", Moment::kIdle, Event::kClientPause, false, kAwaitsOwnPause},
    {"TrainingLossAnsweredYes", Moment::kTraining, Event::kServerKillAnswerYes, false},
    // The client's sweep of its main thread's unit reads: each fails until
    // that mend is in.
    {"TrackingCommandServerStopped", Moment::kTrackingCommand, Event::kServerStop, false,
     kAwaitsSweep},
    {"EditTabServerStopped", Moment::kEditTab, Event::kServerStop, false, kAwaitsSweep},
    {"IdleTickServerStopped", Moment::kIdleTick, Event::kServerStop, false, kAwaitsSweep},
};

// The cells' short name for the shared helper: every time they keep is
// seconds since the cell's start.
double (&Since)(Clock::time_point) = zavtest::SecondsSince;
using zavtest::Count;

// Seconds with three decimals, for the logs.
std::string Fixed(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// A pose as an output carried it: where (metres, the unit's coordinates),
// its rotation (every output carries one), the target it names (its id: the
// block's slot, DTrack's body id, VRPN's sensor; its name: the block's slot
// name, the track log's column name), its frame's stamp (none for VRPN) and,
// for the block, its slot sequence count.
struct PoseSeen {
    int id = -1;
    std::string name;
    bool stamped = false;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Zero();
    bool rotated = false;  // whether the output carried a rotation
    double stamp = 0.0;
    std::uint32_t sequence = 0;
};

// The rotation of the angles rx, ry, rz (degrees) of the DTrack line and
// the track log: the pose's matrix is Rx(rx) Ry(ry) Rz(rz).
Eigen::Matrix3d RotationOfAngles(double rx, double ry, double rz) {
    const double degree = M_PI / 180.0;
    return (Eigen::AngleAxisd(rx * degree, Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(ry * degree, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(rz * degree, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

// The angle in degrees between two rotations.
double AngleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const double cosine = std::clamp(((a.transpose() * b).trace() - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(cosine) * 180.0 / M_PI;
}

// What the outputs showed, sampled from outside while the cell runs.
struct BlockSample {
    double at = 0.0;  // seconds since the cell's start, when the look's reads were done
    // When each reader began its reads (the plain reader's of the words and
    // the frame clock, the project reader's): what they read held then or
    // later, however long the reads after took (a pose's age, a word's time
    // after the loss count from here).
    double checked = 0.0;
    double projectChecked = 0.0;
    // When the client wrote its latest frame, by the frame clock the plain
    // reader found (seconds since the cell's start).
    double frameWritten = -1.0;
    int connected = 0;
    // The connected words again once the slots were read (the plain reader's,
    // the project's reader's), and the slots whose valid word said 1 whatever
    // the frame clock, with their stamps: a word that said 0 before and
    // after the slots' reads had these valid between.
    int connectedAfter = 0;
    std::map<int, double> rawValid;
    int projectConnectedAfter = 0;
    std::map<int, double> projectRawValid;
    int alive = 0;
    // Whether the plain reader finds the block's client there, by the
    // published rule: its lock file held, and someone attached besides the
    // reader.
    bool writer = false;
    std::map<int, PoseSeen> valid;  // slot -> every valid target (valid word)
    // The stamp of the first valid marker slot (markers on no target: a
    // training unit's frames), -1 when none is.
    double markerStamp = -1.0;
    // The project's reader (OutputBlock through TrackerSharedMemory): its
    // connected flag and the slots it reports valid.
    int projectConnected = 0;
    std::map<int, PoseSeen> projectValid;
};
struct DTrackFrame {
    double at = 0.0;
    double stamp = 0.0;
    int targets = 0;
    std::vector<PoseSeen> poses;  // from the "6d" line, in metres
};
struct VRPNReport {
    double at = 0.0;
    int sensor = -1;
    PoseSeen pose;
};
// A row of the track log: its frame count and stamp, and each target
// column's pose under the column's name (a column the frame did not carry
// is left out). The file is written through a buffer, up to a second or so
// after the frame and the rest at the log's close: only the row's stamp
// tells its time.
struct LogRow {
    long frame = 0;
    double stamp = 0.0;
    std::vector<PoseSeen> poses;
};

// A track log row "Frame,timestamp,numdevs" and per target "name,x,y,z,a1,
// a2,a3" (the cells' separators: "," and "."); false for the header.
bool ParseLogRow(const std::string& line, LogRow* row) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = line.find(',', from);
        fields.push_back(line.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (fields.size() < 3 || fields[0] == "Frame") return false;
    row->frame = std::atol(fields[0].c_str());
    row->stamp = std::atof(fields[1].c_str());
    for (std::size_t column = 0; 3 + 7 * column + 3 < fields.size(); ++column) {
        const std::size_t first = 3 + 7 * column + 1;
        if (fields[first].empty()) continue;
        PoseSeen pose;
        pose.name = fields[first - 1];
        pose.x = std::atof(fields[first].c_str());
        pose.y = std::atof(fields[first + 1].c_str());
        pose.z = std::atof(fields[first + 2].c_str());
        if (first + 5 < fields.size()) {
            pose.rotation = RotationOfAngles(std::atof(fields[first + 3].c_str()),
                                             std::atof(fields[first + 4].c_str()),
                                             std::atof(fields[first + 5].c_str()));
            pose.rotated = true;
        }
        pose.stamp = row->stamp;
        pose.stamped = true;
        row->poses.push_back(pose);
    }
    return true;
}

// The DTrack line's "ts" value, the "6d" count and the targets' poses
// (positions in millimetres on the wire, the rotation column by column) of
// a datagram: "6d N [id q][x y z rx ry rz][r00 r10 r20 r01 .. r22]". The
// angles and the matrix must say the same rotation: a pose whose angles
// disagree with its matrix carries no rotation (and fails its judgement).
DTrackFrame ParseDTrack(const std::string& datagram, double at) {
    DTrackFrame frame;
    frame.at = at;
    std::size_t line = 0;
    while (line < datagram.size()) {
        const std::size_t end = std::min(datagram.find('\n', line), datagram.size());
        const std::string text = datagram.substr(line, end - line);
        if (text.rfind("ts ", 0) == 0) frame.stamp = std::atof(text.c_str() + 3);
        if (text.rfind("6d ", 0) == 0) {
            frame.targets = std::atoi(text.c_str() + 3);
            int group = 0;
            PoseSeen pose;
            double angles[3] = {};
            bool placed = false;
            int id = -1;
            for (std::size_t open = text.find('['); open != std::string::npos;
                 open = text.find('[', open + 1), ++group) {
                if (group % 3 == 0) id = std::atoi(text.c_str() + open + 1);
                if (group % 3 == 1) {
                    pose = PoseSeen{};
                    pose.id = id;
                    pose.stamp = frame.stamp;
                    pose.stamped = true;
                    placed =
                        std::sscanf(text.c_str() + open + 1, "%lf %lf %lf %lf %lf %lf", &pose.x,
                                    &pose.y, &pose.z, &angles[0], &angles[1], &angles[2]) == 6;
                    pose.x /= 1000.0;
                    pose.y /= 1000.0;
                    pose.z /= 1000.0;
                }
                if (group % 3 != 2 || !placed) continue;
                double r[9];
                if (std::sscanf(text.c_str() + open + 1, "%lf %lf %lf %lf %lf %lf %lf %lf %lf",
                                &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7],
                                &r[8]) == 9) {
                    for (int column = 0; column < 3; ++column)
                        for (int row = 0; row < 3; ++row)
                            pose.rotation(row, column) = r[3 * column + row];
                    // Within the angles' 8 decimals and the matrix's single
                    // precision (an angle near 0 through acos is coarse).
                    pose.rotated =
                        AngleBetween(pose.rotation,
                                     RotationOfAngles(angles[0], angles[1], angles[2])) < 0.1;
                }
                frame.poses.push_back(pose);
            }
        }
        line = end + 1;
    }
    return frame;
}

// How many milliseconds ago the block's clock word at `offset` was written:
// the word first, then this reader's clock, the difference taken modulo
// 2^32.
std::uint32_t ClockWordAge(const void* block, std::size_t offset) {
    std::uint32_t stamp = 0;
    std::memcpy(&stamp, static_cast<const char*>(block) + offset, sizeof stamp);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                               static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
    return static_cast<std::uint32_t>(ms - stamp);
}

// Whether the block's clock word at `offset` was written at most the
// guide's 3,100 ms ago.
bool ClockWordFresh(const void* block, std::size_t offset) {
    return ClockWordAge(block, offset) <= outputblock::kClockAgeLimitMs;
}

// Whether the block's client is there as the outputs guide tells a reader
// to find out: the segment has an attachment besides this reader's, and
// the client's lock file is held (an flock listed in /proc/locks).
bool LockFileHeld();
bool PlainReaderFindsWriter(int segment) {
    shmid_ds status{};
    if (shmctl(segment, IPC_STAT, &status) != 0 || status.shm_nattch < 2) return false;
    return LockFileHeld();
}

// Whether someone holds the client's instance lock file (an flock listed in
// /proc/locks): the client does from before it makes its block until after
// it removes it.
bool LockFileHeld() {
    struct stat lock {};
    if (stat(zavclient::InstanceLockPath(BlockKey()).c_str(), &lock) != 0) return false;
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(lock.st_dev), minor(lock.st_dev),
                  static_cast<unsigned long>(lock.st_ino));
    const std::string locks = zavtest::ReadFile("/proc/locks");
    std::size_t line = 0;
    while (line < locks.size()) {
        const std::size_t end = std::min(locks.find('\n', line), locks.size());
        char kind[32] = {};
        char where[64] = {};
        if (std::sscanf(locks.substr(line, end - line).c_str(), "%*s %31s %*s %*s %*s %63s", kind,
                        where) == 2 &&
            std::string(kind) == "FLOCK" && std::string(where) == device)
            return true;
        line = end + 1;
    }
    return false;
}

// A block slot's pose: 16 floats row by row, the position at 3, 7, 11.
PoseSeen PoseOf(const float pose[16], double stamp) {
    PoseSeen seen;
    seen.x = pose[3];
    seen.y = pose[7];
    seen.z = pose[11];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            seen.rotation(row, column) = pose[4 * row + column];
    seen.rotated = true;
    seen.stamp = stamp;
    seen.stamped = true;
    return seen;
}

// Reads valid target slot `id` whole, with the sequence count it was
// written under: the count read before and after the copy (which the plain
// reader takes between two equal readings of it) must agree, or a frame
// written meanwhile would give the copy's pose another frame's count.
bool ReadCountedTarget(void* block, int id, br_target* target, std::uint32_t* sequence) {
    const auto count = [&] {
        return __atomic_load_n(
            reinterpret_cast<const std::uint32_t*>(
                static_cast<const char*>(block) + outputblock::kTargetSlotsOffset +
                outputblock::kTargetSlotSize * id + 4 * outputblock::kTargetSequenceWord),
            __ATOMIC_ACQUIRE);
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint32_t before = count();
        if (br_read_target(block, id, target) != 1) return false;
        if (count() == before) {
            *sequence = before;
            return true;
        }
    }
    return false;
}

// Samples the output block through both readers (each attached only for
// the look, so that a reader's attachment never passes for the client's)
// every 50 ms, receives the DTrack datagrams, and reads the VRPN reports of
// an outside VRPN client once it is started; each on a thread of its own.
class OutputWatcher {
public:
    explicit OutputWatcher(Clock::time_point start) : m_start(start) {}
    ~OutputWatcher() { Stop(); }
    // Starts the looks (once the environment names the block's keys).
    void Start() {
        m_block = std::thread([this] { WatchBlock(); });
        m_dtrack = std::thread([this] { WatchDTrack(); });
    }
    void Stop() {
        m_stop = true;
        if (m_block.joinable()) m_block.join();
        if (m_dtrack.joinable()) m_dtrack.join();
        StopVRPN();
    }
    OutputWatcher(const OutputWatcher&) = delete;
    OutputWatcher& operator=(const OutputWatcher&) = delete;

    int DTrackPort() const { return m_receiver.Port(); }

    // The project's reader lets go of the block by writing its released
    // word back to 1, which would let go of another reader's hold as well:
    // it does not look while a cell holds the block.
    void PauseProjectReader(bool paused) { m_projectPaused = paused; }

    // Follows the client's VRPN tracker on `port` with the outside client
    // (tests/outputs/vrpn_outside_client.py); its reports are read from then
    // on.
    void StartVRPN(int port) {
        int fromChild[2];
        int toChild[2];
        if (pipe2(fromChild, O_CLOEXEC) != 0) return;
        if (pipe2(toChild, O_CLOEXEC) != 0) {
            close(fromChild[0]);
            close(fromChild[1]);
            return;
        }
        const std::string device = "zavtrack0@127.0.0.1:" + std::to_string(port);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            execl(ZAV_PYTHON_PROGRAM, ZAV_PYTHON_PROGRAM, ZAV_VRPN_OUTSIDE_CLIENT, "watch",
                  device.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fromChild[1]);
        close(toChild[0]);
        fcntl(fromChild[0], F_SETFL, O_NONBLOCK);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vrpnPid = pid;
        m_vrpnOut = fromChild[0];
        m_vrpnIn = toChild[1];
    }
    bool VRPNReady() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vrpnReady;
    }

    std::vector<BlockSample> Block() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    std::vector<DTrackFrame> DTrack() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<VRPNReport> VRPN() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // Reads what the track log has gained now (the watcher reads it every
    // 50 ms as well).
    void CatchUpTrackLog() { ReadTrackLog(); }
    // Follows the track log written to `path` from then on.
    void FollowTrackLog(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logPath = path;
    }
    std::vector<LogRow> TrackLog() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rows;
    }
    // How many headers the track log has had (each start writes one).
    int TrackLogHeaders() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logHeaders;
    }
    std::string VRPNText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vrpnText;
    }
    // Seconds since the start at which the last DTrack line with a target
    // came, or -1 when none has.
    double LastTargetLineAt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame)
            if (frame->targets > 0) return frame->at;
        return -1.0;
    }
    // Seconds since the start at which the last DTrack datagram came, or -1.
    double LastFrameAt() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.empty() ? -1.0 : m_frames.back().at;
    }
    // Whether the block has said connected ever since `after` seconds, its
    // client there.
    bool Connected(double after) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool seen = false;
        for (const BlockSample& sample : m_samples) {
            if (sample.at < after) continue;
            if (sample.connected != 1 || !sample.writer) return false;
            seen = true;
        }
        return seen;
    }
    // Whether the block has carried live poses since `after` seconds: two
    // samples in a row, connected, in which a valid slot's stamp moved on.
    // A dead or stopped writer leaves its last poses valid, their stamps
    // frozen: that is no tracking.
    bool Tracking(double after = 0.0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const BlockSample* previous = nullptr;
        for (const BlockSample& sample : m_samples) {
            if (sample.at < after || sample.connected != 1) {
                previous = nullptr;
                continue;
            }
            if (previous != nullptr)
                for (const auto& [slot, pose] : sample.valid) {
                    const auto before = previous->valid.find(slot);
                    if (before != previous->valid.end() && pose.stamp > before->second.stamp)
                        return true;
                }
            previous = &sample;
        }
        return false;
    }
    // Whether the block has said connected with no valid target (a training
    // unit sends no poses) for `seconds` up to now.
    bool ConnectedWithoutPoses(double now, double seconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool seen = false;
        for (const BlockSample& sample : m_samples) {
            if (sample.at < now - seconds) continue;
            if (sample.connected != 1 || !sample.valid.empty()) return false;
            seen = true;
        }
        return seen;
    }

private:
    void WatchBlock() {
        while (!m_stop) {
            BlockSample sample;
            bool seen = false;
            if (void* block = br_attach(BlockKey())) {
                seen = true;
                sample.checked = Since(m_start);
                sample.connected = br_connected_word(block);
                sample.alive = br_alive_word(block);
                for (int id = 0; id < 100; ++id) {
                    br_target target{};
                    if (br_target_valid(block, id) == 1 && br_peek_target(block, id, &target) == 1)
                        sample.rawValid[id] = target.timestamp;
                }
                // The guide's client_running(): there, and its writer clock
                // fresh; and a valid slot is current only while the frame
                // clock is fresh too.
                sample.writer = PlainReaderFindsWriter(shmget(BlockKey(), 0, 0)) &&
                                ClockWordFresh(block, outputblock::kWriterClockOffset);
                const std::uint32_t frameAge = ClockWordAge(block, outputblock::kFrameClockOffset);
                sample.frameWritten = Since(m_start) - frameAge / 1000.0;
                const bool current = frameAge <= outputblock::kClockAgeLimitMs;
                for (int id = 0; id < 100 && current; ++id) {
                    br_target target{};
                    std::uint32_t sequence = 0;
                    if (!ReadCountedTarget(block, id, &target, &sequence)) continue;
                    PoseSeen pose = PoseOf(target.pose, target.timestamp);
                    pose.id = id;
                    pose.name.assign(target.name, strnlen(target.name, sizeof target.name));
                    pose.sequence = sequence;
                    sample.valid[id] = pose;
                }
                for (int slot = 0; slot < 100 && current; ++slot) {
                    br_marker marker{};
                    if (br_read_marker(block, slot, &marker) != 1) continue;
                    sample.markerStamp = marker.timestamp;
                    break;
                }
                sample.connectedAfter = br_connected_word(block);
                br_detach(block);
            }
            if (!m_projectPaused && OpenTrackerSharedMemory()) {
                seen = true;
                sample.projectChecked = Since(m_start);
                GetSharedConnectedFlag(&sample.projectConnected);
                for (int id = 0; id < 100; ++id) {
                    SharedTargetRecord record{};
                    if (IsSharedTargetValid(id) != 1 || !PeekSharedTarget(id, &record)) continue;
                    sample.projectRawValid[id] = record.timestamp;
                    PoseSeen pose = PoseOf(record.pose, record.timestamp);
                    pose.id = id;
                    pose.name.assign(record.name, strnlen(record.name, sizeof record.name));
                    sample.projectValid[id] = pose;
                }
                GetSharedConnectedFlag(&sample.projectConnectedAfter);
                DetachTrackerSharedMemory();
            }
            // The look's time is when its reads were done: a pose it carries
            // was in the block then, however long the watcher was held up
            // before (a time taken before the reads would make a pose look
            // newer than its time, and matched to an earlier pass). Its age
            // counts from when the reader took it as current (`checked`).
            sample.at = Since(m_start);
            ReadVRPN();
            ReadTrackLog();
            if (seen) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_samples.push_back(sample);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void WatchDTrack() {
        std::string datagram;
        while (!m_stop) {
            if (!m_receiver.Receive(datagram, std::chrono::milliseconds(100))) continue;
            const DTrackFrame frame = ParseDTrack(datagram, Since(m_start));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(frame);
        }
    }
    // The outside VRPN client's lines that have come: "ready", then
    // "report SENSOR X Y Z QX QY QZ QW".
    void ReadVRPN() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_vrpnOut < 0) return;
        char buffer[8192];
        ssize_t count = 0;
        while ((count = read(m_vrpnOut, buffer, sizeof buffer)) > 0)
            m_vrpnPending.append(buffer, static_cast<std::size_t>(count));
        const double at = Since(m_start);
        std::size_t end = 0;
        while ((end = m_vrpnPending.find('\n')) != std::string::npos) {
            const std::string line = m_vrpnPending.substr(0, end);
            m_vrpnPending.erase(0, end + 1);
            VRPNReport report;
            report.at = at;
            double q[4] = {};  // x, y, z, w
            if (std::sscanf(line.c_str(), "report %d %lf %lf %lf %lf %lf %lf %lf", &report.sensor,
                            &report.pose.x, &report.pose.y, &report.pose.z, &q[0], &q[1], &q[2],
                            &q[3]) == 8) {
                report.pose.rotation =
                    Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized().toRotationMatrix();
                report.pose.rotated = true;
                report.pose.id = report.sensor;
                m_reports.push_back(report);
            } else {
                m_vrpnReady |= line == "ready";
                m_vrpnText += line + "\n";
            }
        }
    }
    // The track log's lines that have come since the last look.
    void ReadTrackLog() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_logPath.empty()) return;
        FILE* file = std::fopen(m_logPath.c_str(), "rb");
        if (file == nullptr) return;
        std::fseek(file, m_logRead, SEEK_SET);
        char buffer[65536];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            m_logPending.append(buffer, count);
            m_logRead += static_cast<long>(count);
        }
        std::fclose(file);
        std::size_t end = 0;
        while ((end = m_logPending.find('\n')) != std::string::npos) {
            const std::string line = m_logPending.substr(0, end);
            m_logPending.erase(0, end + 1);
            LogRow row;
            if (ParseLogRow(line, &row))
                m_rows.push_back(row);
            else if (line.rfind("Frame,", 0) == 0)
                ++m_logHeaders;
        }
    }
    void StopVRPN() {
        if (m_vrpnIn >= 0) close(m_vrpnIn);
        m_vrpnIn = -1;
        if (m_vrpnPid > 0) {
            if (!zavtest::PollUntil([&] { return waitpid(m_vrpnPid, nullptr, WNOHANG) != 0; },
                                    5.0)) {
                kill(m_vrpnPid, SIGKILL);
                waitpid(m_vrpnPid, nullptr, 0);
            }
        }
        m_vrpnPid = -1;
        if (m_vrpnOut >= 0) close(m_vrpnOut);
        m_vrpnOut = -1;
    }

    Clock::time_point m_start;
    zavtest::LoopbackReceiver m_receiver;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_projectPaused{false};
    std::mutex m_mutex;
    std::vector<BlockSample> m_samples;
    std::vector<DTrackFrame> m_frames;
    std::vector<VRPNReport> m_reports;
    pid_t m_vrpnPid = -1;
    int m_vrpnOut = -1;
    int m_vrpnIn = -1;
    bool m_vrpnReady = false;
    std::string m_vrpnPending;
    std::string m_vrpnText;
    std::string m_logPath;
    long m_logRead = 0;
    std::string m_logPending;
    std::vector<LogRow> m_rows;
    int m_logHeaders = 0;
    std::thread m_block;
    std::thread m_dtrack;
};

// How near the simulator's truth a carried position must be to count as
// that moment's: the reconstruction's error and the pose filter's lag on
// the slow motion stay inside it, while the targets move further than that
// in a fraction of a second.
constexpr double kTruthTolerance = 0.004;
// How far a track log's position may lie from every place its target stood:
// once tracking has settled (the log starts after it), the simulated unit
// reconstructs the targets' positions within a fraction of a millimetre
// (healthy runs show under 0.5 mm), while the tracking tolerance above lets
// a pose pass for a moment of the scene (the first poses of a tracking's
// start, a filter settling under load, come within it).
constexpr double kPlaceTolerance = 0.001;
// How far the time at which the scene's target stood as a stamped pose
// shows it may lie from its stamp's time in the scene: a frame or two of
// the stamps' jitter (healthy runs: a frame); a frame repeated as new, or a
// pose given a later frame's stamp, lies further.
constexpr double kStampTimeTolerance = 0.15;
// How far (degrees) a carried rotation may turn from the scene's at the
// time its position tells: the reconstruction's error (up to about 0.7
// degrees seen), well under what the targets turn in a few seconds.
constexpr double kTurnTolerance = 1.5;
// The longest look period added to an output's age bound: the block is
// looked at every 50 ms, DTrack datagrams come at the scene's rate, VRPN
// reports are read with the block's looks; a look held up longer says
// nothing more of the pose's age.
constexpr double kLookPeriodCap = 0.25;
// How much farther than the best match a later time of the scene may lie
// and still count as the pose's time: below the reconstruction's noise.
constexpr double kRevisitMargin = 0.001;
// The scene's frame rate: its frame times are multiples of its period.
constexpr double kSceneRate = 60.0;
// How much of the scene's time the truth covers (more than any cell runs).
constexpr double kTruthSeconds = 300.0;

// The model name of the scene's target of id `id` (the cells store the
// still scene's models by it), and the id a model name gives (-1: none).
std::string ModelNameOf(int id) {
    return "model" + std::to_string(id);
}
int TargetIdOfName(const std::string& name) {
    if (name.rfind("model", 0) != 0 || name.size() == 5) return -1;
    for (std::size_t i = 5; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    return std::atoi(name.c_str() + 5);
}

// The still scene's two targets (models "model1" and "model2") set moving,
// slowly and at random, so that a carried pose tells when the scene stood
// so: the simulator's truth at that time.
void WriteMovingScene(const zavtest::ZavServerHome& home) {
    std::string scene = stillscene::SceneXml();
    const std::string motion =
        "<motion>random</motion><amplitude>0.025</amplitude><angle>5</angle>";
    for (std::size_t at = scene.find("<target>"); at != std::string::npos;
         at = scene.find("<target>", at + 1))
        scene.insert(at + 8, motion);
    simfixture::WriteFile(
        home.folder() + "/simcam.xml",
        simfixture::PluginList(
            {simfixture::CameraSettings({"cam0", "cam1"}, home.folder()) + scene}));
}

// The simulator's truth: each target's position at every frame time of the
// scene, to find when a carried position was true.
class SceneTruth {
public:
    void Load(const std::string& pluginList) {
        const simcam::SimScene scene = simsummary::LoadScene(pluginList);
        m_targets = scene.targets().size();
        const int frames = static_cast<int>(kTruthSeconds * kSceneRate);
        m_positions.reserve(static_cast<std::size_t>(frames + 1) * m_targets);
        for (int k = 0; k <= frames; ++k) {
            const simcam::SceneState state = scene.At(k / kSceneRate);
            for (const simcam::TruthPose& pose : state.poses) {
                if (k == 0) m_ids.push_back(pose.targetId);
                m_positions.push_back(pose.pose.block<3, 1>(0, 3));
                m_rotations.push_back(pose.pose.block<3, 3>(0, 0));
            }
        }
    }
    // How near target `id` came to the carried position within `window`
    // seconds of the scene's time `seconds`; infinite for an id the scene
    // does not have or times outside the truth.
    double NearestWithin(const PoseSeen& pose, int id, double seconds, double window) const {
        const long frames = m_targets == 0 ? 0 : static_cast<long>(m_positions.size() / m_targets);
        const auto target = std::find(m_ids.begin(), m_ids.end(), id);
        double least = std::numeric_limits<double>::infinity();
        if (target == m_ids.end()) return least;
        const std::size_t t = static_cast<std::size_t>(target - m_ids.begin());
        const long first = std::max(0L, std::lround(std::ceil((seconds - window) * kSceneRate)));
        const long last =
            std::min(frames - 1, std::lround(std::floor((seconds + window) * kSceneRate)));
        for (long frame = first; frame <= last; ++frame)
            least = std::min(least, (m_positions[static_cast<std::size_t>(frame) * m_targets + t] -
                                     Eigen::Vector3d(pose.x, pose.y, pose.z))
                                        .norm());
        return least;
    }
    // Whether the scene has a target of id `id`.
    bool Has(int id) const { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
    // The time of the scene up to `latest` seconds at which a target stood
    // where the carried position is, when a target stood within
    // kTruthTolerance of it; `error` gets the least distance found. The
    // random motion may bring a target back near an earlier place: of the
    // times that match as well as the best one (within kRevisitMargin), the
    // latest counts, so that a revisit never makes a current pose look old.
    // `turn` (when given) gets the least angle in degrees between the
    // carried rotation and the nearest target's at any of the times that
    // match as well (180 for a pose that carried none, or angles that are
    // not its matrix's): a revisit of a place may come with another turn.
    // With `id`, only the target of that id counts: a pose is judged against
    // the target it names.
    std::optional<double> TimeOf(const PoseSeen& pose, double latest, double* error,
                                 double* turn = nullptr, int id = -1) const {
        const Eigen::Vector3d position(pose.x, pose.y, pose.z);
        const long frames = m_targets == 0 ? 0 : static_cast<long>(m_positions.size() / m_targets);
        const long last = std::min(frames - 1, static_cast<long>(std::floor(latest * kSceneRate)));
        std::vector<double> nearest(static_cast<std::size_t>(std::max(last + 1, 0L)), 1e9);
        double least = 1e9;
        for (long frame = last; frame >= 0; --frame)
            for (std::size_t t = 0; t < m_targets; ++t) {
                if (id >= 0 && m_ids[t] != id) continue;
                const double distance =
                    (m_positions[static_cast<std::size_t>(frame) * m_targets + t] - position)
                        .norm();
                double& near = nearest[static_cast<std::size_t>(frame)];
                near = std::min(near, distance);
                least = std::min(least, distance);
            }
        *error = least;
        if (least > kTruthTolerance) return std::nullopt;
        std::optional<double> time;
        if (turn != nullptr) *turn = 180.0;
        for (long frame = last; frame >= 0; --frame) {
            if (nearest[static_cast<std::size_t>(frame)] > least + kRevisitMargin) continue;
            if (!time) time = frame / kSceneRate;
            if (turn == nullptr) break;
            *turn = std::min(*turn, TurnAt(pose, position, frame, id));
        }
        return time;
    }

private:
    // The angle between the carried rotation and that of the target that
    // stood nearest the carried position at `frame`.
    double TurnAt(const PoseSeen& pose, const Eigen::Vector3d& position, long frame, int id) const {
        if (!pose.rotated) return 180.0;
        return AngleBetween(pose.rotation, m_rotations[Nearest(position, frame, id)]);
    }

    // The index of the target (of id `id`, or any) that stood nearest
    // `position` at `frame`.
    std::size_t Nearest(const Eigen::Vector3d& position, long frame, int id) const {
        std::size_t best = 0;
        double least = 1e9;
        for (std::size_t t = 0; t < m_targets; ++t) {
            if (id >= 0 && m_ids[t] != id) continue;
            const std::size_t at = static_cast<std::size_t>(frame) * m_targets + t;
            const double distance = (m_positions[at] - position).norm();
            if (distance < least) {
                least = distance;
                best = at;
            }
        }
        return best;
    }

    std::size_t m_targets = 0;
    std::vector<int> m_ids;                    // each target's id, in the frames' order
    std::vector<Eigen::Vector3d> m_positions;  // frame-major
    std::vector<Eigen::Matrix3d> m_rotations;  // the same order
};

// When a process ended, seen from outside: a thread looks at its state in
// /proc every 5 ms (a zombie, or gone once reaped, has ended), so that the
// time is the process's own end, not when the cell next looked.
class EndWatch {
public:
    EndWatch(pid_t pid, Clock::time_point start) : m_start(start) {
        m_thread = std::thread([this, pid] {
            while (!m_stop) {
                // Unreadable: gone.
                const char state = zavtest::ProcessState(pid);
                if (state == 'Z' || state == 'X' || state == '?') {
                    m_endedAt = Since(m_start);
                    return;
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~EndWatch() {
        m_stop = true;
        m_thread.join();
    }
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

    // Seconds since the cell's start at which the process ended, or -1.
    double EndedAt() const { return m_endedAt; }

private:
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_endedAt{-1.0};
    std::thread m_thread;
};

// A reader of the block in a child process that takes the readers' lock as
// the guide's reader does and holds it until it is killed.
class LockHoldingReader {
public:
    LockHoldingReader() {
        m_pid = fork();
        if (m_pid != 0) return;
        const int set = semget(SemaphoreKey(), 1, 0);
        sembuf lock{0, -1, 0};
        if (set < 0 || semop(set, &lock, 1) != 0) _exit(1);
        for (;;) pause();
    }
    ~LockHoldingReader() { Kill(); }
    LockHoldingReader(const LockHoldingReader&) = delete;
    LockHoldingReader& operator=(const LockHoldingReader&) = delete;

    // Whether it holds the lock (the semaphore at 0), waiting up to 10 s.
    bool Holds() const {
        return zavtest::PollUntil(
            [] {
                const int set = semget(SemaphoreKey(), 1, 0);
                return set >= 0 && semctl(set, 0, GETVAL) == 0;
            },
            10.0);
    }
    bool Alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = -1;
};

// A reader attached to the block as the guide's readers are while they
// read: it has written 0 to the released word, so the client's quit waits
// for it (up to its bound) before it removes the block; it writes 1 and
// lets go when it goes. Without `holds` it only looks (its released word
// left alone): the quit removes the block, which stays readable to it.
class BlockHolder {
public:
    explicit BlockHolder(bool holds = true) : m_block(br_attach(BlockKey())), m_holds(holds) {
        if (m_block != nullptr && m_holds) br_set_released_word(m_block, 0);
    }
    ~BlockHolder() {
        if (m_block == nullptr) return;
        if (m_holds) br_set_released_word(m_block, 1);
        br_detach(m_block);
    }
    BlockHolder(const BlockHolder&) = delete;
    BlockHolder& operator=(const BlockHolder&) = delete;

    bool Attached() const { return m_block != nullptr; }
    int AliveWord() const { return m_block != nullptr ? br_alive_word(m_block) : -1; }

private:
    void* m_block;
    bool m_holds;
};

// Whether a reader gets the readers' lock within `seconds` (and gives it
// back).
bool NextReaderLocks(double seconds) {
    const int set = semget(SemaphoreKey(), 1, 0);
    if (set < 0) return false;
    sembuf lock{0, -1, SEM_UNDO};
    timespec wait{static_cast<time_t>(seconds), 0};
    if (semtimedop(set, &lock, 1, &wait) != 0) return false;
    sembuf unlock{0, 1, SEM_UNDO};
    semop(set, &unlock, 1);
    return true;
}

// The settings of a client that has run before, its DTrack output sending
// to `dtrackPort` on this machine.
void WriteClientSettings(const zavtest::ZavServerHome& home, int dtrackPort) {
    zavtest::WriteFile(home.folder() + "/zavclient.ini",
                       "[Geometry]\nWindowPos = [100, 120]\nWindowSize = [1100, 750]\n"
                       "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n"
                       "DTrack = 1\nDTrackAddress0 = 127.0.0.1\nDTrackPort0 = " +
                           std::to_string(dtrackPort) + "\n");
}

// Where the controls that reach a training and a save are in the client's
// main window, at the size the cells' settings give it: read off the same
// window built here by the client's own code, so that no layout is copied.
struct ClientControls {
    zavtest::WindowPoint trainingTab;
    zavtest::WindowPoint start;
    zavtest::WindowPoint save;
    zavtest::WindowPoint trackingTab;
    zavtest::WindowPoint interfacingTab;
    zavtest::WindowPoint logStart;
    zavtest::WindowPoint relativeTimestamp;
    zavtest::WindowPoint editTab;
    zavtest::WindowPoint firstModel;  // the Edit page's list, its first row
    // The Edit page's name field: its right end (a click there puts the
    // cursor after the name), and its rectangle (x, y, w, h).
    zavtest::WindowPoint nameEnd;
    int nameField[4] = {};
    zavtest::WindowPoint registrationTab;
    zavtest::WindowPoint record;  // the Multi-ZAV setup page's "Record"
    int recordButton[4] = {};
    zavtest::WindowPoint registerOrigin;  // the Edit page's "Register Origin"
    // The Register Origin window's "Record", in that window's coordinates.
    zavtest::WindowPoint originRecord;
    int originRecordButton[4] = {};
    zavtest::WindowPoint saveChanges;  // the Edit page's "Save changes"
    // The Tracking page's device list: its first model's "On" box.
    zavtest::WindowPoint firstTrackedOn;
    // The menu bar: while a page's command waits for the unit its menus
    // grey and it shows the waiting sign.
    int menuBar[4] = {};
};

// The Register Origin window's "Record" (built here as the client builds
// it), and the Edit page's button that opens the window.
void ReadOriginControls(ClientUI& ui, ClientControls& controls) {
    if (Fl_Button* open = zavtest::FindButton(ui.editPage, "Register Origin"))
        controls.registerOrigin = zavtest::Centre(*open);
    std::unique_ptr<Fl_Window> window(ui.BuildRegisterOriginWindow());
    const Fl_Button& record = *ui.originRecordButton;
    controls.originRecord = zavtest::Centre(record);
    const int area[4] = {record.x(), record.y(), record.w(), record.h()};
    std::copy(area, area + 4, controls.originRecordButton);
    window.reset();
    ui.registerOriginWindow = nullptr;
    ui.originView = nullptr;
    ui.originRecordButton = ui.registrateButton = ui.originCloseButton = nullptr;
}

const ClientControls& Controls() {
    static const ClientControls controls = zavtest::ReadBuiltMainWindow([](ClientUI& ui) {
        ClientControls read{
            zavtest::TabCentre(ui, ui.trainingPage),
            zavtest::Centre(*ui.startTrainingButton),
            zavtest::Centre(*ui.saveModelButton),
            zavtest::TabCentre(ui, ui.trackingPage),
            zavtest::TabCentre(ui, ui.interfacingPage),
            zavtest::Centre(*ui.logStartButton),
            zavtest::Centre(*ui.relativeTimestampCheck),
            zavtest::TabCentre(ui, ui.editPage),
            {ui.editDeviceList->x() + ui.editDeviceList->w() / 2, ui.editDeviceList->y() + 10},
            {ui.modelNameInput->x() + ui.modelNameInput->w() - 8,
             ui.modelNameInput->y() + ui.modelNameInput->h() / 2},
            {ui.modelNameInput->x(), ui.modelNameInput->y(), ui.modelNameInput->w(),
             ui.modelNameInput->h()},
            zavtest::TabCentre(ui, ui.registrationPage),
            zavtest::Centre(*ui.recordButton),
            {ui.recordButton->x(), ui.recordButton->y(), ui.recordButton->w(),
             ui.recordButton->h()},
            {},
            {},
            {},
            zavtest::Centre(*ui.saveChangesButton),
            {}};
        // The list's rows start below its header, in its scroll area.
        const Fl_Widget& list = *ui.trackedDeviceList;
        read.firstTrackedOn = {list.x() + 2 + devicelists::kOnColumnWidth / 2,
                               list.y() + 19 + 1 + devicelists::kRowHeight / 2};
        const int bar[4] = {ui.menuBar->x(), ui.menuBar->y(), ui.menuBar->w(), ui.menuBar->h()};
        std::copy(bar, bar + 4, read.menuBar);
        ReadOriginControls(ui, read);
        return read;
    });
    return controls;
}

// A click at `point` of the client's main window.
void ClickMainWindow(const zavtest::WindowPoint& point) {
    shelltest::ClickByTitle("ZAV", point.x, point.y);
}

// Clicks button `index` of the client's message box titled `title`. The
// message form lays its buttons out from its right edge, 90 pixels wide
// with 10 between, button i's left edge 100 * (i + 1) pixels left of the
// box's right edge and its top 35 pixels above the box's bottom.
bool ClickBoxButton(const std::string& title, int index) {
    const shelltest::XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = shelltest::FindWindowByTitle(display, DefaultRootWindow(display), title);
    XWindowAttributes attributes{};
    const bool found = window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
    XCloseDisplay(display);
    if (!found) return false;
    return shelltest::ClickByTitle(title, attributes.width - 100 * (index + 1) + 45,
                                   attributes.height - 35 + 12);
}

// The pixels of rectangle `area` (x, y, w, h) of the client's main window
// as the screen shows it now; empty when it is not shown.
std::vector<unsigned char> MainWindowArea(const int area[4]) {
    return shelltest::WindowAreaByTitle("ZAV", area);
}

// Moves the client's main window to (x, y) of the screen as a user drags
// it, and gives where the X server has it then (its top-left corner on the
// root window); nothing when there is no such window.
std::optional<std::pair<int, int>> MoveMainWindow(int x, int y) {
    const shelltest::XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> placed;
    const Window window = shelltest::FindWindowByTitle(display, DefaultRootWindow(display), "ZAV");
    if (window != 0) {
        XMoveWindow(display, window, x, y);
        XSync(display, False);
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        if (XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &rootX, &rootY,
                                  &child))
            placed = std::make_pair(rootX, rootY);
    }
    XCloseDisplay(display);
    return placed;
}

// Whether a window titled `title` is on the screen now.
bool WindowShown(const std::string& title) {
    return shelltest::WaitForWindowByTitle(title, 0.5);
}

// One cell: the programs, the moment, the event and the checks. Failures
// are gathered as text, so that every invariant is looked at.
class CellRun {
public:
    explicit CellRun(const Cell& cell) : m_cell(cell), m_watcher(m_start) {
        WriteMovingScene(m_home);
        m_truth.Load(m_home.folder() + "/simcam.xml");
        // Models an earlier cell read into the process's database object
        // go first: it keeps them when it opens a file that does not exist.
        zavtest::StoreStillModels(m_home, zavtest::StillModelName, true);
        m_modelsBefore = StoredModels();
        // Every output on: DTrack to the watcher's port, VRPN on a port of
        // this cell's, the block always.
        m_settingsGiven =
            "[Geometry]\nWindowPos = [100, 120]\nWindowSize = [1100, 750]\n"
            "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n"
            "DTrack = 1\nDTrackAddress0 = 127.0.0.1\nDTrackPort0 = " +
            std::to_string(m_watcher.DTrackPort()) +
            "\nVRPN = 1\nVRPNInterface = 127.0.0.1\n"
            "[Logging]\nTrackLogFile = " +
            TrackLogPath() +
            "\nValueSeparator = ,\nDecimalSeparator = .\nTimestampFile = 0\n"
            "LogRelativeTimestamp = 0\nLoggingDevices = 1\n"
            "Logging3DPoints = 0\nFramesLog = 0\n";
        zavtest::WriteFile(m_home.folder() + "/zavclient.ini", m_settingsGiven);
        m_vrpnPort = zavtest::FreeLocalPort();
        setenv("ZAV_CLIENT_VRPN_PORT", std::to_string(m_vrpnPort).c_str(), 1);
        setenv("ZAV_CLIENT_BLOCK_KEY", std::to_string(BlockKey()).c_str(), 1);
        setenv("ZAV_CLIENT_SEM_KEY", std::to_string(SemaphoreKey()).c_str(), 1);
        // With work to lose, the client's questions are shown (and logged):
        // only the user may answer them.
        if (HasUnsavedWork(m_cell.moment)) setenv("ZAV_CLIENT_BOX_SHOW", "1", 1);
        if (FaultInjected()) setenv("ZAV_CLIENT_FAULT_ARM", FaultArmPath().c_str(), 1);
        zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
        m_watcher.Start();
    }
    ~CellRun() {
        m_watcher.Stop();
        m_reader.reset();
        m_second.reset();
        m_clientEnd.reset();
        m_client.reset();
        m_server.reset();
        zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
        unsetenv("ZAV_CLIENT_BLOCK_KEY");
        unsetenv("ZAV_CLIENT_SEM_KEY");
        unsetenv("ZAV_CLIENT_BOX_SHOW");
        unsetenv("ZAV_CLIENT_VRPN_PORT");
        unsetenv("ZAV_CLIENT_FAULT_ARM");
    }

    // The failures, empty when the cell passed.
    std::vector<std::string> Run() {
        if (!ReachMoment()) return m_failures;
        ChangeSettingThroughWindow();
        ArmInjectedFault();
        m_eventAt = Since(m_start);
        ApplyEvent();
        Watch();
        EndClient();
        CheckSlowLooks();
        CheckOutputs();
        CheckConnectedWord();
        CheckTrackLog();
        CheckOwnQuit();
        CheckUnsavedWorkQuit();
        CheckBoxes();
        CheckModelDatabase();
        return m_failures;
    }
    std::string Logs() {
        return "--- block (seconds: connected, alive, client found, valid targets, "
               "slot@stamp x y z, m@stamp of the markers | the project's reader: connected, valid "
               "targets)\n" +
               BlockTimeline() + "--- DTrack (seconds: stamp, x y z of each target)\n" +
               DTrackTimeline() +
               "--- probes (seconds: answer in seconds, -1 no window; the main thread busy)\n" +
               ProbeTimeline() + "--- outputs\n" + m_outputSummary + "--- VRPN client\n" +
               m_watcher.VRPNText() + "--- database\n" + m_databaseSummary + "--- ends\n" +
               EndsText() + "--- client\n" + Output() + "--- boxes\n" + Boxes() +
               (m_secondProcessText.empty() ? std::string()
                                            : "--- second client process\n" + m_secondProcessText) +
               (m_settingsText.empty() ? std::string() : "--- settings file\n" + m_settingsText) +
               "--- processes\n" + ProcessesText() + "--- server\n" + ServerLog();
    }

private:
    std::string Output() const { return zavtest::ReadFile(m_home.home() + "/client.out"); }
    std::string TrackLogPath() const { return m_home.home() + "/track.csv"; }
    std::string Boxes() const { return zavtest::ReadFile(m_home.home() + "/boxes.txt"); }
    // The first line of the last box titled `title` that the client showed
    // (while one is open: the open one's); empty when none was shown.
    std::string LastBoxText(const std::string& title) const {
        const std::string boxes = "\n" + Boxes();
        const std::size_t at = boxes.rfind("\n" + title + "|");
        if (at == std::string::npos) return {};
        const std::size_t begin = at + title.size() + 2;
        return boxes.substr(begin, boxes.find('\n', begin) - begin);
    }
    std::string ServerLog() const {
        return m_earlierServerLog + zavtest::ReadFile(m_home.home() + "/server.out");
    }
    void Fail(const std::string& text) { m_failures.push_back(text); }

    // The unit's server died or stopped (killed, stopped, terminated, or
    // stopped by itself inside a command the client took: `insideCommand`)
    // at `at`; it came back (started again, continued) now.
    void ServerWentDown(double at, bool insideCommand = false) {
        if (!m_sourceGone) m_sourceGone = at;
        if (m_serverDown.empty() || m_serverDown.back().until < 1e9)
            m_serverDown.push_back({at, 1e18, insideCommand});
    }
    void ServerCameBack() {
        if (!m_serverDown.empty() && m_serverDown.back().until > 1e9)
            m_serverDown.back().until = Since(m_start);
    }

    void StartServer(const char* stopAt = nullptr, const char* stopBeforeReply = nullptr) {
        zavtest::ZavServerProcess::Environment environment;
        if (stopAt != nullptr) environment.emplace_back("ZAV_SERVER_STOP_AFTER_COMMAND", stopAt);
        if (stopBeforeReply != nullptr)
            environment.emplace_back("ZAV_SERVER_STOP_BEFORE_REPLY", stopBeforeReply);
        // A new server truncates the output file: the earlier run's log is
        // kept for the cell's logs.
        if (m_server) {
            m_server.reset();
            m_earlierServerLog += zavtest::ReadFile(m_home.home() + "/server.out") +
                                  "--- server started again at " + Fixed(Since(m_start)) + " s\n";
        }
        m_serverStarts.push_back(Since(m_start));
        m_server.emplace(m_home, m_names.suffix(), environment);
    }
    void StartClient() {
        m_clientEnd.reset();
        m_client.emplace(m_home.home(), m_names.suffix(), BlockKey(), SemaphoreKey());
        m_clientEnd = std::make_unique<EndWatch>(m_client->Pid(), m_start);
    }
    // When the client ended, from outside (-1 while it runs); the cell's
    // own look when the watch missed it.
    double ClientEndedAt() const {
        const double at = m_clientEnd ? m_clientEnd->EndedAt() : -1.0;
        return at >= 0.0 ? at : Since(m_start);
    }
    bool Expect(bool reached, const std::string& what) {
        if (!reached) Fail("the moment was not reached: " + what);
        return reached;
    }
    // The block tracks; then the VRPN output is followed, and every output
    // is given a while to carry the targets (judged in CheckOutputs).
    bool WaitUntilTracking(double seconds = 90.0) {
        if (!Expect(zavtest::PollUntil([&] { return m_watcher.Tracking() || ClientEndedUnasked(); },
                                       seconds) &&
                        !m_unaskedEnd,
                    "no target in the block"))
            return false;
        m_watcher.StartVRPN(m_vrpnPort);
        ProbeUntil(
            [&] {
                const std::vector<VRPNReport> reports = m_watcher.VRPN();
                return reports.size() >= 2 && reports.back().at - reports.front().at >= 1.0 &&
                       m_watcher.LastTargetLineAt() >= 0.0;
            },
            30.0);
        StartTrackLog();
        return true;
    }

    // The track log started as the user starts it (the Interfacing page's
    // "Start", the file named in the settings), after one setting changed on
    // that page ("Log Relative Timestamp" on: the page's settings take no
    // change while the log runs) that the settings file must hold after the
    // quit; then back to the tracking page. The log writes through a buffer: its rows are judged
    // once the client has ended (CheckTrackLog).
    void StartTrackLog() {
        const ClientControls& controls = Controls();
        m_watcher.FollowTrackLog(TrackLogPath());
        for (const zavtest::WindowPoint& point :
             {controls.interfacingTab, controls.relativeTimestamp, controls.logStart,
              controls.trackingTab}) {
            NoteInput();
            ClickMainWindow(point);
            ProbeFor(0.5);
        }
        m_logStarted = true;
        m_logStartedAt = Since(m_start);
    }
    bool WaitUntilServerStopped() {
        return Expect(ProbeUntil([&] { return m_server->Stopped(); }, 60.0),
                      "the server did not stop in its command");
    }

    // A fault put into the client from outside (run-matrix.sh --inject)
    // starts at the cell's confirmed moment (the preloaded library waits
    // for the arm file), and stands past every bound before the event.
    void ArmInjectedFault() {
        if (!FaultInjected()) return;
        zavtest::WriteFile(FaultArmPath(), "armed\n");
        m_faultArmedAt = Since(m_start);
        ProbeFor(kPastTheBounds + 1.0);
    }
    static bool FaultInjected() { return std::getenv("ZAV_CLIENT_FAULT") != nullptr; }
    std::string FaultArmPath() const { return m_home.home() + "/fault-armed"; }

    // A setting changed through the window before the event, in every
    // cell: the main window moved (as dragged), which the settings file
    // must hold after the client's end (CheckSettingsFile).
    void ChangeSettingThroughWindow() {
        NoteInput();
        const auto placed = MoveMainWindow(kMovedWindowX, kMovedWindowY);
        if (!Expect(placed && placed->first == kMovedWindowX && placed->second == kMovedWindowY,
                    "the main window could not be moved"))
            return;
        m_windowMoved = true;
        ProbeFor(0.5);
    }

    // Waits up to `seconds` for `done`, probing the main loop meanwhile.
    bool ProbeUntil(const std::function<bool()>& done, double seconds) {
        const double end = Since(m_start) + seconds;
        while (!done()) {
            if (Since(m_start) >= end) return false;
            ProbeFor(0.1);
        }
        return true;
    }

    bool ReachMoment() {
        switch (m_cell.moment) {
            case Moment::kIdle:
            case Moment::kQuit:
                StartServer();
                StartClient();
                return WaitUntilTracking();
            case Moment::kCommand: {
                const std::string armed = m_home.home() + "/server-stop-armed";
                StartServer((std::to_string(kStatusPollCommand) + "@" + armed).c_str());
                StartClient();
                if (!WaitUntilTracking()) return false;
                zavtest::WriteFile(armed, "armed\n");
                if (!WaitUntilServerStopped()) return false;
                ServerWentDown(Since(m_start), true);
                return true;
            }
            case Moment::kModal:
                StartServer();
                StartClient();
                if (!WaitUntilTracking()) return false;
                return ReachReconnectWindow();
            case Moment::kConnect:
                StartServer(kStopInConnect);
                StartClient();
                return WaitUntilServerStopped();
            case Moment::kTraining:
                return StartTraining(nullptr);
            case Moment::kSaveWindow:
                return StartTraining(nullptr) && OpenSaveWindow();
            case Moment::kSave:
                if (!StartTraining(kStopInSave) || !SaveAs(kFreeName)) return false;
                return WaitUntilServerStoppedInside();
            case Moment::kSaveAnswer:
                if (!StartTraining(nullptr, kStopBeforeSaveAnswer) || !SaveAs(kFreeName))
                    return false;
                return WaitUntilServerStoppedInside();
            case Moment::kOverwriteQuestion:
                return StartTraining(nullptr) && SaveAs(kTakenName) && WaitForOverwriteQuestion();
            case Moment::kRegistration:
                StartServer();
                StartClient();
                return WaitUntilTracking() && StartRegistrationRecording();
            case Moment::kOriginRecording:
                StartServer();
                StartClient();
                return WaitUntilTracking() && OpenModelToEdit(false) && StartOriginRecording();
            case Moment::kEditPage:
                StartServer(StopInPageCommand());
                StartClient();
                if (!WaitUntilTracking()) return false;
                NoteInput();
                ClickMainWindow(Controls().editTab);
                ProbeFor(1.0);
                return true;
            case Moment::kTrackingCommand:
            case Moment::kEditTab:
            case Moment::kIdleTick:
                return StopInMainThreadCommand();
            case Moment::kEdit:
            case Moment::kEditChanged:
                StartServer(StopInPageCommand());
                StartClient();
                return WaitUntilTracking() &&
                       OpenModelToEdit(m_cell.moment == Moment::kEditChanged);
            case Moment::kOverwrite:
                if (!StartTraining(kStopInOverwrite) || !SaveAs(kTakenName) ||
                    !WaitForOverwriteQuestion())
                    return false;
                NoteInput();
                if (!Expect(ClickBoxButton("Model saving", 1), "no \"Yes\" to click")) return false;
                return WaitUntilServerStoppedInside();
        }
        return false;
    }

    // The server killed with its segments left: the client notices the
    // loss, says so on stderr and reconnects behind its "Connecting..."
    // window. The start-up's progress window has the same title, so the
    // window counts only once the loss's line has come after the kill.
    bool ReachReconnectWindow() {
        const std::size_t before = Output().size();
        m_server->Kill();
        ServerWentDown(Since(m_start));
        const auto lostSaid = [&] {
            const std::string after = Output().substr(std::min(before, Output().size()));
            const std::size_t lost = after.find("was lost");
            return lost != std::string::npos &&
                   after.find("Reconnecting to", lost) != std::string::npos;
        };
        if (!Expect(zavtest::PollUntil([&] { return lostSaid() || m_client->Ended(); }, 30.0) &&
                        lostSaid(),
                    "no \"was lost ... Reconnecting\" line after the kill"))
            return false;
        return Expect(shelltest::WaitForWindowByTitle("Connecting...", 30.0),
                      "no \"Connecting...\" window after the loss's line");
    }

    // The unit tracks; then the server's stop is armed for the moment's
    // command, which the cell's click sends (the unit's own renewals come
    // within a second), and the server stops inside it. The Edit tab shows
    // the model list the unit keeps and sends nothing itself: it is clicked
    // once the server stopped inside that list's renewal.
    bool StopInMainThreadCommand() {
        const int command = m_cell.moment == Moment::kTrackingCommand ? kSetModelStatusCommand
                            : m_cell.moment == Moment::kEditTab       ? kGetExtendedModelListCommand
                                                                      : kGetFramerateCommand;
        const std::string armed = m_home.home() + "/server-stop-armed";
        const std::string stopAt = std::to_string(command) + "@" + armed;
        StartServer(stopAt.c_str());
        StartClient();
        if (!WaitUntilTracking()) return false;
        zavtest::WriteFile(armed, "armed\n");
        shelltest::SaveWindowByTitle("ZAV", Screenshot("before-command"));
        if (m_cell.moment == Moment::kTrackingCommand) {
            NoteInput();
            ClickMainWindow(Controls().firstTrackedOn);
        }
        if (!WaitUntilServerStoppedInside()) return false;
        if (m_cell.moment == Moment::kEditTab) {
            NoteInput();
            ClickMainWindow(Controls().editTab);
        }
        return true;
    }

    bool WaitUntilServerStoppedInside() {
        if (!WaitUntilServerStopped()) return false;
        ServerWentDown(Since(m_start), true);
        return true;
    }

    // The New device model page and its "Start", clicked as the user does.
    // The training runs once both outputs that carried the targets have
    // gone quiet for a second (a training unit sends no poses): the block
    // connected with no valid slot, and no DTrack line with a target, after
    // lines with targets had come. It is given a few seconds to learn the
    // scene's markers, its main loop probed meanwhile.
    bool StartTraining(const char* stopAt, const char* stopBeforeReply = nullptr) {
        StartServer(stopAt, stopBeforeReply);
        StartClient();
        if (!WaitUntilTracking()) return false;
        if (!Expect(zavtest::PollUntil([&] { return m_watcher.LastTargetLineAt() >= 0.0; }, 30.0),
                    "no DTrack line with a target before the training"))
            return false;
        const ClientControls& controls = Controls();
        bool training = false;
        for (int attempt = 0; attempt < 3 && !training; ++attempt) {
            NoteInput();
            ClickMainWindow(controls.trainingTab);
            ProbeFor(0.5);
            NoteInput();
            ClickMainWindow(controls.start);
            training = ProbeUntil(
                [&] {
                    const double now = Since(m_start);
                    return now - m_watcher.LastTargetLineAt() > 1.0 &&
                           m_watcher.ConnectedWithoutPoses(now, 1.0);
                },
                10.0);
        }
        if (!Expect(training, "the training did not start")) return false;
        ProbeFor(3.0);
        AnswerTrainerMessages();
        return true;
    }

    // The trainer may lose the moving targets' points between frames and
    // say so in a box that waits for the user, over the page: the user
    // closes it, as the cell does before it goes on.
    void AnswerTrainerMessages() {
        while (Count(Boxes(), "Trainer message|") > m_trainerMessages &&
               WindowShown("Trainer message")) {
            NoteInput();
            ClickBoxButton("Trainer message", 0);
            ++m_trainerMessages;
            ProbeFor(0.5);
        }
    }

    // The Edit page, its list's first model opened (the name field shows
    // it), and with `change` a letter added to its name (the field shows
    // that): a change the client holds and the unit does not.
    bool OpenModelToEdit(bool change) {
        const ClientControls& controls = Controls();
        NoteInput();
        ClickMainWindow(controls.editTab);
        ProbeFor(1.0);
        const std::vector<unsigned char> empty = MainWindowArea(controls.nameField);
        NoteInput();
        ClickMainWindow(controls.firstModel);
        const auto changedFrom = [&](const std::vector<unsigned char>& before) {
            return ProbeUntil(
                [&] {
                    const std::vector<unsigned char> now = MainWindowArea(controls.nameField);
                    return !now.empty() && now != before;
                },
                10.0);
        };
        if (!Expect(!empty.empty() && changedFrom(empty), "no model opened on the Edit page"))
            return false;
        if (!change) return true;
        ProbeFor(0.5);
        const std::vector<unsigned char> opened = MainWindowArea(controls.nameField);
        NoteInput();
        ClickMainWindow(controls.nameEnd);
        ProbeFor(0.3);
        NoteInput();
        if (!Expect(shelltest::TypeByTitle("ZAV", "x") && changedFrom(opened),
                    "the model's name on the Edit page did not take the typed letter"))
            return false;
        shelltest::SaveWindowByTitle("ZAV", Screenshot("edit-changed"));
        return true;
    }

    // The Multi-ZAV setup page and its "Record" pressed: the toggle shows
    // pressed, and the recording is under way.
    bool StartRegistrationRecording() {
        const ClientControls& controls = Controls();
        NoteInput();
        ClickMainWindow(controls.registrationTab);
        ProbeFor(1.0);
        const std::vector<unsigned char> up = MainWindowArea(controls.recordButton);
        const std::vector<unsigned char> bar = MainWindowArea(controls.menuBar);
        NoteInput();
        ClickMainWindow(controls.record);
        const bool pressed = ProbeUntil(
            [&] {
                const std::vector<unsigned char> now = MainWindowArea(controls.recordButton);
                return !now.empty() && now != up;
            },
            10.0);
        if (!Expect(!up.empty() && pressed, "the registration's \"Record\" did not show pressed"))
            return false;
        // The recording is under way once the Record's command is back: the
        // menu bar is as it was before the click (the start of a recording
        // builds each camera's correction map, seconds on a busy machine,
        // with the waiting sign shown meanwhile).
        ProbeFor(1.0);
        if (!Expect(ProbeUntil([&] { return MainWindowArea(controls.menuBar) == bar; }, 60.0),
                    "the registration's \"Record\" was not back within 60 s"))
            return false;
        ProbeFor(1.0);
        shelltest::SaveWindowByTitle("ZAV", Screenshot("registration-recording"));
        return true;
    }

    // The Edit page's "Register Origin" for the model open there, and the
    // window's "Record" pressed: the toggle shows pressed, the recording is
    // under way.
    bool StartOriginRecording() {
        const ClientControls& controls = Controls();
        NoteInput();
        ClickMainWindow(controls.registerOrigin);
        if (!Expect(shelltest::WaitForWindowByTitle("Register Origin", 30.0),
                    "no Register Origin window"))
            return false;
        ProbeFor(1.0);
        const auto area = [&] {
            std::vector<unsigned char> rgb;
            int width = 0;
            int height = 0;
            std::vector<unsigned char> part;
            if (!shelltest::ReadWindowByTitle("Register Origin", rgb, width, height)) return part;
            const int* r = controls.originRecordButton;
            for (int y = r[1]; y < r[1] + r[3] && y < height; ++y)
                for (int x = r[0]; x < r[0] + r[2] && x < width; ++x)
                    part.insert(part.end(), &rgb[3u * (y * width + x)],
                                &rgb[3u * (y * width + x) + 3]);
            return part;
        };
        const std::vector<unsigned char> up = area();
        NoteInput();
        shelltest::ClickByTitle("Register Origin", controls.originRecord.x,
                                controls.originRecord.y);
        const bool pressed = ProbeUntil(
            [&] {
                const std::vector<unsigned char> now = area();
                return !now.empty() && now != up;
            },
            10.0);
        if (!Expect(!up.empty() && pressed, "the Register Origin \"Record\" did not show pressed"))
            return false;
        ProbeFor(2.0);
        shelltest::SaveWindowByTitle("Register Origin", Screenshot("origin-recording"));
        return true;
    }

    // "Save" on the New device model page, and `name` typed into the Save
    // Model window with Return.
    bool SaveAs(const std::string& name) {
        if (!OpenSaveWindow()) return false;
        NoteInput();
        if (!Expect(shelltest::TypeByTitle("Save Model", name), "nothing typed")) return false;
        // The name as the window shows it, for the eye.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shelltest::SaveWindowByTitle("Save Model", Screenshot("save-model-typed"));
        NoteInput();
        return Expect(shelltest::TypeByTitle("Save Model", "\r"), "no Return");
    }

    // "Save" clicked again, up to three times, when a trainer's box that
    // came meanwhile took the click.
    bool OpenSaveWindow() {
        bool open = false;
        for (int attempt = 0; attempt < 3 && !open; ++attempt) {
            AnswerTrainerMessages();
            NoteInput();
            ClickMainWindow(Controls().save);
            open = shelltest::WaitForWindowByTitle("Save Model", 10.0);
        }
        return Expect(open, "no Save Model window");
    }

    // "Model saving" titles the save's other boxes as well: the question
    // counts once the box log holds it and its window is shown.
    bool WaitForOverwriteQuestion() {
        const std::string question = std::string("Model saving|Device model named ") + kTakenName;
        return Expect(
            zavtest::PollUntil([&] { return Boxes().find(question) != std::string::npos; }, 30.0) &&
                shelltest::WaitForWindowByTitle("Model saving", 30.0),
            "no question whether to overwrite");
    }

    // At the quit's moment a server event comes half a second before the
    // interrupt (a Ctrl-C right after the server died or hung), any other
    // event once the quit is seen under way from outside. A reader attached
    // to the block holds the quit in its last step (a reader holding the
    // readers' lock does in its cell) until past the silence bound after the
    // event, so that a loss or a reconnect would come inside the quit.
    void ApplyEvent() {
        if (m_cell.moment != Moment::kQuit) {
            ApplyEventItself();
            return;
        }
        if (m_cell.event == Event::kInterruptTwice) {
            InterruptAgainInsideQuit();
            return;
        }
        // A server restarted during the quit: the interrupt first, so that
        // a reconnect would find a server.
        const bool serverFirst =
            KillsOrStopsServer(m_cell.event) && m_cell.event != Event::kServerRestart;
        if (serverFirst) {
            ApplyEventItself();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const bool readerHolds = m_cell.event == Event::kReaderHoldsLock;
        if (readerHolds) {
            m_reader.emplace();
            if (!Expect(m_reader->Holds(), "the reader did not get the lock")) return;
        }
        HoldBlock(!readerHolds);
        if (!Expect(m_holder->Attached(), "no block to hold")) return;
        AskToQuit(SIGINT);
        if (!ConfirmQuitUnderWay(!readerHolds)) return;
        if (!serverFirst) ApplyEventItself();
        const double hold = *m_quitSeenAt + kClientSilenceBound + 0.5;
        while (Since(m_start) < hold && !m_client->Ended()) ProbeLoop(false);
        LetGoOfBlock();
    }

    // A reader attached to the block for the quit's moment (`holds`: it
    // holds the quit in its last step), the project's reader's looks paused
    // meanwhile; and its end.
    void HoldBlock(bool holds) {
        m_watcher.PauseProjectReader(true);
        // A look under way ends within its 50 ms.
        std::this_thread::sleep_for(100ms);
        m_holder = std::make_unique<BlockHolder>(holds);
    }
    void LetGoOfBlock() {
        m_holder.reset();
        m_watcher.PauseProjectReader(false);
    }

    // The quit seen under way from outside, and before its end: the block's
    // alive word 0 (its shut-down begun), the process still running, its
    // instance lock still held (`lockHeld`: where the quit is held while it
    // still has its block).
    bool ConfirmQuitUnderWay(bool lockHeld) {
        const bool inside = zavtest::PollUntil(
            [&] { return m_clientEnd->EndedAt() >= 0.0 || m_holder->AliveWord() == 0; }, kQuitBound,
            5ms);
        const bool running = m_clientEnd->EndedAt() < 0.0;
        const bool locked = !lockHeld || LockFileHeld();
        if (!Expect(inside && running && locked,
                    std::string("the quit was not seen under way (") +
                        (!inside    ? "the block's alive word stayed 1"
                         : !running ? "the process had ended"
                                    : "its instance lock was not held") +
                        ")"))
            return false;
        m_quitSeenAt = Since(m_start);
        return true;
    }

    void ApplyEventItself() {
        const double now = Since(m_start);
        switch (m_cell.event) {
            case Event::kServerKill:
                m_server->Kill();
                ServerWentDown(now);
                break;
            case Event::kServerStop:
                m_server->Signal(SIGSTOP);
                ServerWentDown(now);
                break;
            case Event::kServerStopAndContinue:
                if (!ServerStoppedAtMoment()) {
                    m_server->Signal(SIGSTOP);
                    ServerWentDown(now);
                }
                ProbeFor(2.0);
                m_server->Signal(SIGCONT);
                ServerCameBack();
                m_expectTracking = true;
                break;
            case Event::kServerRestart:
                m_server->Kill();
                ServerWentDown(now);
                ProbeFor(1.0);
                StartServer();
                ServerCameBack();
                // A box of the save that waits for the user (its failure,
                // the overwrite question) holds the reconnect's window back
                // until it is answered: the user answers it, as a user
                // would, and the unit comes back.
                if (BoxWaitsForTheUser()) AnswerSaveBoxes();
                m_expectTracking = true;
                break;
            case Event::kInterrupt:
                AskToQuit(SIGINT);
                if (HasUnsavedWork(m_cell.moment)) CheckFirstInterruptAsks();
                break;
            case Event::kInterruptTwice:
                AskToQuit(SIGINT);
                ProbeFor(0.3);
                SecondInterrupt();
                break;
            case Event::kTerminate:
                AskToQuit(SIGTERM);
                ContinueServerStoppedInside();
                break;
            case Event::kHangUp:
                AskToQuit(SIGHUP);
                break;
            case Event::kClientKill:
                m_client->Signal(SIGKILL);
                m_client->Wait(10.0);
                m_clientGone = now;
                ContinueServerStoppedInside();
                break;
            case Event::kServerTerminate:
                m_server->Signal(SIGTERM);
                ServerWentDown(now);
                break;
            case Event::kClientStopAndContinue:
                ClientStoppedAndContinued();
                break;
            case Event::kSecondClient:
                SecondClient();
                break;
            case Event::kServerStopThenSelect:
            case Event::kServerStopThenSave:
            case Event::kSaveBehindStoppedServer:
                CommandBehindStoppedServer();
                break;
            case Event::kSecondClientProcess:
                SecondClientProcess();
                break;
            case Event::kClientPause:
                ClientPause();
                break;
            case Event::kServerKillAnswerYes:
                LossAnsweredYes();
                break;
            case Event::kReaderHoldsLock:
                if (m_cell.moment == Moment::kQuit)
                    ReaderHoldsLockThroughQuit();
                else
                    ReaderHoldsLock();
                break;
            case Event::kReaderKilledInLock:
                ReaderKilledInLock();
                break;
        }
    }

    void AskToQuit(int signal) {
        // A client that has ended already is judged as such, not asked.
        if (ClientEndedUnasked()) return;
        if (m_quitAsked) {
            m_client->Signal(signal);
            return;
        }
        m_quitAsked = Since(m_start);
        m_outputAtQuit = Output().size();
        m_client->Signal(signal);
    }

    // The quit's moment for a second interrupt: a reader attached to the
    // block holds the quit in its last step (the client waits for readers
    // to let go of the block after its window has gone), the quit is seen
    // to have reached it (the block's alive word cleared), and only then
    // comes the second interrupt; the reader lets go a second later.
    void InterruptAgainInsideQuit() {
        HoldBlock(true);
        if (!Expect(m_holder->Attached(), "no block to hold")) return;
        AskToQuit(SIGINT);
        if (!ConfirmQuitUnderWay(true)) return;
        SecondInterrupt();
        ProbeFor(1.0);
        LetGoOfBlock();
    }

    void SecondInterrupt() {
        m_secondInterrupt = Since(m_start);
        m_outputAtSecondInterrupt = Output().size();
        m_asking = false;
        m_client->Interrupt();
    }

    // Answers the save's boxes as a user would, the first button of each
    // ("No" to the overwrite question, "Close" to a failure), and closes the
    // Save Model window that a "No" brings back, until none has been open
    // for three seconds; the main loop probed meanwhile.
    void AnswerSaveBoxes() {
        double quiet = Since(m_start);
        const double end = quiet + 40.0;
        while (Since(m_start) < end && Since(m_start) - quiet < 3.0) {
            const bool box = WindowShown("Model saving");
            const bool window = !box && WindowShown("Save Model");
            if (box || window) NoteInput();
            if (box) ClickBoxButton("Model saving", 0);
            if (window) shelltest::RequestCloseByTitle("Save Model");
            if (box || window) {
                ++m_boxesAnswered;
                quiet = Since(m_start);
            }
            ProbeFor(0.5);
        }
    }

    // The track log's "File saved" box at the quit: a shown box (the cells
    // with work to lose show theirs) waits for the user, who closes it.
    void AnswerTrackLogBox() {
        if (!m_logStarted || !m_quitAsked || !HasUnsavedWork(m_cell.moment) || !m_client ||
            m_client->Ended())
            return;
        if (Boxes().find("File saved|") == std::string::npos) return;
        // Closed as a window: it has but the one answer.
        if (WindowShown("File saved")) shelltest::RequestCloseByTitle("File saved");
    }

    // Every moment of the save has a window or box open.
    bool BoxWaitsForTheUser() const {
        return Trains(m_cell.moment) && m_cell.moment != Moment::kTraining;
    }

    bool ServerStoppedAtMoment() const {
        return m_cell.moment == Moment::kCommand || m_cell.moment == Moment::kConnect ||
               m_cell.moment == Moment::kTrackingCommand || m_cell.moment == Moment::kEditTab ||
               m_cell.moment == Moment::kIdleTick || m_cell.moment == Moment::kSave ||
               m_cell.moment == Moment::kSaveAnswer || m_cell.moment == Moment::kOverwrite;
    }

    // A screenshot's path: the cell's name and what it shows.
    std::string Screenshot(const std::string& what) const {
        return zavtest::ScreenshotFolder() + "/fault-matrix-" + m_cell.name + "-" + what + ".png";
    }

    std::string OutputAfterQuit() const {
        const std::string output = Output();
        return output.substr(std::min(m_outputAtQuit, output.size()));
    }

    // The first interrupt with work to lose asks: the client says so on
    // stderr and stays, its question (the training's, or the overwrite's
    // that was open) waiting for the user.
    void CheckFirstInterruptAsks() {
        const bool told = zavtest::PollUntil(
            [&] {
                return m_client->Ended() || OutputAfterQuit().find(kAskedLine) != std::string::npos;
            },
            5.0);
        // The question is open: the main loop answers under it.
        m_asking = true;
        ProbeFor(2.0);
        if (m_client->Ended()) {
            Fail("the client ended on the first interrupt with work to lose");
            return;
        }
        if (!told) Fail("the first interrupt with work to lose did not say what is not saved");
        const char* question = m_cell.moment == Moment::kTraining            ? "Training"
                               : m_cell.moment == Moment::kSaveWindow        ? "Save Model"
                               : m_cell.moment == Moment::kOverwriteQuestion ? "Model saving"
                               : m_cell.moment == Moment::kEditChanged       ? "Model saving"
                               : m_cell.moment == Moment::kRegistration      ? "Registration"
                               : m_cell.moment == Moment::kOriginRecording   ? "Register Origin"
                                                                             : nullptr;
        // A training the trainer stopped by itself (it lost the moving
        // targets' points) leaves a model waiting: the question is then the
        // save's, whether to save it.
        const bool trainingStopped = m_cell.moment == Moment::kTraining &&
                                     Boxes().find("Trainer message|") != std::string::npos &&
                                     WindowShown("Model saving");
        if (question != nullptr && !trainingStopped && !WindowShown(question))
            Fail(std::string("no \"") + question + "\" question open after the first interrupt");
        // Inside the save the client waits for the unit: when it asked, the
        // window it leaves to the user is one of the training's, the save's,
        // or the question whether to quit without the unit's answer.
        if (question == nullptr && told && !WindowShown("Training") &&
            !WindowShown("Model saving") && !WindowShown("Save Model") &&
            !WindowShown("Waiting for the unit"))
            Fail("the first interrupt asked, but no question window is open after it");
        if (question != nullptr) {
            shelltest::SaveWindowByTitle(question, Screenshot("question-after-interrupt"));
            shelltest::SaveWindowByTitle("ZAV", Screenshot("main-window-after-interrupt"));
        }
    }

    // After the client's end in the overwrite (killed, or quitting), the
    // server it left inside the overwrite's command goes on: the database
    // then shows what the client's end left of the user's models.
    void ContinueServerStoppedInside() {
        if (m_cell.moment != Moment::kOverwrite) return;
        ProbeFor(1.0);
        m_server->Signal(SIGCONT);
        ServerCameBack();
        m_sourceGone.reset();
    }

    // The client stopped (Ctrl-Z) past the bound with both readers looking,
    // then continued: no pose stays current while it cannot write, and
    // tracking comes back. A stopped client answers no probe, by the user's
    // choice.
    void ClientStoppedAndContinued() {
        m_client->Signal(SIGSTOP);
        m_clientStopped = true;
        m_clientStoppedAt = Since(m_start);
        std::this_thread::sleep_for(std::chrono::duration<double>(kPastTheBounds + 3.0));
        m_client->Signal(SIGCONT);
        m_clientStopped = false;
        m_expectTracking = true;
    }

    // The command of the Edit page's event at which the server stops itself
    // right after taking it: the select's model read (the third: the
    // connect's model synchronisation reads the still scene's two models
    // first), the save's model write (the first).
    const char* StopInPageCommand() const {
        if (m_cell.event == Event::kServerStopThenSelect) return kStopInEditSelect;
        if (SavesOnEditPage()) return kStopInEditSave;
        return nullptr;
    }

    // A command the main thread sends (the Edit page's select or save),
    // which the server takes and stops in: the window stays live, a quit is
    // answered in its bound. For the save behind a server that goes on 14 s
    // later (past the command's reply time-out), the user then closes the
    // save's boxes, and what the client says of the save must agree with
    // the database (CheckModelDatabase).
    void CommandBehindStoppedServer() {
        NoteInput();
        ClickMainWindow(m_cell.event == Event::kServerStopThenSelect ? Controls().firstModel
                                                                     : Controls().saveChanges);
        if (!Expect(ProbeUntil([&] { return m_server->Stopped(); }, 30.0),
                    "the server did not stop inside the page's command"))
            return;
        ServerWentDown(Since(m_start), true);
        if (m_cell.event != Event::kSaveBehindStoppedServer) return;
        ProbeFor(14.0);
        m_server->Signal(SIGCONT);
        ServerCameBack();
        m_sourceGone.reset();
        AnswerSaveBoxes();
        m_expectTracking = true;
    }

    // A second zav-client process on the unit's channel (its own home and
    // block keys, so that the one-per-user rule does not stop it): it is
    // refused, saying that the unit is in use, and the first client's unit,
    // frames and outputs go on as before, measured from outside through its
    // DTrack output. Its window has the first's title: the main loop is not
    // probed meanwhile.
    void SecondClientProcess() {
        const std::string home = m_home.home() + "/second";
        const std::string folder = home + m_home.folder().substr(m_home.home().size());
        std::filesystem::create_directories(home);
        std::filesystem::copy(m_home.folder(), folder, std::filesystem::copy_options::recursive);
        zavtest::WriteFile(folder + "/zavclient.ini",
                           "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n");
        const std::size_t outputBefore = Output().size();
        const double started = Since(m_start);
        const double rateBefore = DTrackRate(started - 5.0, started);
        std::optional<zavtest::ClientProcess> second;
        second.emplace(home, m_names.suffix(), BlockKey() + 2, BlockKey() + 3);
        const bool refused =
            zavtest::PollUntil([&] { return second->Ended(); }, kSecondProcessWatch);
        const double rateDuring = DTrackRate(started, Since(m_start));
        const std::string said =
            zavtest::ReadFile(home + "/client.out") + zavtest::ReadFile(home + "/boxes.txt");
        second.reset();
        zavtest::RemoveClientLeftovers(BlockKey() + 2, BlockKey() + 3);
        m_secondProcessText = said;
        if (!refused)
            Fail("a second client process on the channel still ran " + Fixed(kSecondProcessWatch) +
                 " s after its start");
        else if (said.find("in use") == std::string::npos)
            Fail("the second client process ended without saying that the unit is in use");
        if (rateDuring < 0.8 * rateBefore)
            Fail("the first client's DTrack rate fell from " + Fixed(rateBefore) + " to " +
                 Fixed(rateDuring) + " a second while a second client process tried the channel");
        const std::string after = Output().substr(std::min(outputBefore, Output().size()));
        if (after.find("was lost") != std::string::npos ||
            after.find("connection is lost") != std::string::npos)
            Fail("the first client lost its unit while a second client process tried the channel");
    }

    // DTrack datagrams with targets a second from `from` to `to` seconds.
    double DTrackRate(double from, double to) {
        int frames = 0;
        for (const DTrackFrame& frame : m_watcher.DTrack())
            if (frame.at >= from && frame.at < to && frame.targets > 0) ++frames;
        return to > from ? frames / (to - from) : 0.0;
    }

    // The client stopped 4 s (Ctrl-Z, a debugger) and continued while its
    // server ran on, then five times more, each pause half a second longer
    // (a pause taken for a loss is a matter of where it falls: the client
    // took about half of single pauses for one): no loss is declared, the
    // connected word stays 1, and the block carries current poses again
    // within a second.
    void ClientPause() {
        const std::size_t outputBefore = Output().size();
        double continued = 0.0;
        for (int pause = 0; pause < 6; ++pause) {
            m_client->Signal(SIGSTOP);
            m_clientStopped = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(4.0 + 0.5 * pause));
            m_client->Signal(SIGCONT);
            m_clientStopped = false;
            if (pause == 0) continued = Since(m_start);
            ProbeFor(2.0);
        }
        ProbeFor(kPastTheBounds);
        const std::string after = Output().substr(std::min(outputBefore, Output().size()));
        if (after.find("was lost") != std::string::npos ||
            after.find("connection is lost") != std::string::npos)
            Fail("the client took one of its own pauses (4 to 6.5 s) for its server's silence");
        std::optional<double> back;
        for (const BlockSample& sample : m_watcher.Block()) {
            if (sample.at < continued) continue;
            if (sample.writer && sample.connected == 0) {
                Fail("block: not connected at " + Fixed(sample.at) +
                     " s after the client's own pause, its server running");
                break;
            }
            if (!back && sample.writer && !sample.valid.empty()) back = sample.at;
        }
        if (!back || *back - continued > 1.0)
            Fail("block: no current pose within 1 s after the client's pause (" +
                 (back ? Fixed(*back - continued) + " s" : std::string("none")) + ")");
    }

    // The server killed during a training: the client's loss box comes
    // (and the reconnect's attempts end), the user closes it and answers
    // every question that follows Yes (a name for a save), and closes the
    // boxes that tell how the save ended and where the track log was saved,
    // each waiting for the user as the loss box itself does: the loss then
    // ends in the client's exit, its server gone for good.
    void LossAnsweredYes() {
        m_server->Kill();
        ServerWentDown(Since(m_start));
        std::optional<double> answered;
        const double end = Since(m_start) + 90.0;
        while (Since(m_start) < end && !m_client->Ended()) {
            if (answered && Since(m_start) - *answered > kLossExitBound) break;
            bool input = true;
            if (WindowShown("Communication error")) {
                NoteInput();
                ClickBoxButton("Communication error", 0);
                answered = Since(m_start);
            } else if (WindowShown("Save Model")) {
                NoteInput();
                shelltest::TypeByTitle("Save Model", "lost\r");
            } else if (WindowShown("Model saving")) {
                // Yes to the question whether to save; a box that says how
                // the save ended has one button, which closes it.
                NoteInput();
                ClickBoxButton("Model saving",
                               LastBoxText("Model saving") == "Save device model?" ? 1 : 0);
            } else if (WindowShown("Training")) {
                NoteInput();
                ClickBoxButton("Training", 1);
            } else if (WindowShown("File saved")) {
                // The track log's report on the way out, closed as a
                // window: it has but the one answer.
                NoteInput();
                shelltest::RequestCloseByTitle("File saved");
            } else {
                input = false;
            }
            ProbeFor(input ? 1.0 : 0.5);
        }
        if (!answered)
            Fail("no \"Connection to ZAV Interface service is lost\" box within 90 s of the kill");
        else if (!m_client->Ended())
            Fail("after its loss box, answered Yes with a training unsaved, the client stayed up " +
                 Fixed(kLossExitBound) + " s with no unit");
    }

    // A reader holds the readers' lock while the client tracks (and lets
    // go when the cell ends): the client's main loop and outputs go on,
    // and no pose passes for current past the bound.
    void ReaderHoldsLock() {
        m_reader.emplace();
        if (!m_reader->Holds()) Fail("the reader did not get the lock");
    }

    // A second start asks the running client to show its window and ends;
    // the first goes on.
    void SecondClient() {
        zavtest::ClientProcess second(m_home.home(), m_names.suffix(), BlockKey(), SemaphoreKey());
        const int exit = second.Wait(60.0);
        if (exit != 0) Fail("the second start ended with " + std::to_string(exit));
        if (m_client->Ended()) Fail("the first client ended on the second start");
    }

    // A reader holds the lock through the client's quit and lives; a client
    // started once the quit is seen under way (ApplyEvent) takes over once
    // the first has gone.
    void ReaderHoldsLockThroughQuit() {
        m_second.emplace(m_home.home(), m_names.suffix(), BlockKey(), SemaphoreKey());
        // The first client's end is checked by EndClient; the second tracks
        // once the first has gone.
        if (!zavtest::PollUntil([&] { return m_client->Ended(); }, kQuitBound)) return;
        const double firstGone = Since(m_start);
        m_secondSends = firstGone;
        if (!zavtest::PollUntil([&] { return m_second->Ended() || m_watcher.Tracking(firstGone); },
                                90.0) ||
            m_second->Ended())
            Fail("the client started during the quit did not start");
    }

    // A reader killed inside the lock (locked without undo, as the guide's
    // reader did) locks nobody else out.
    void ReaderKilledInLock() {
        m_reader.emplace();
        if (!m_reader->Holds()) Fail("the reader did not get the lock");
        m_reader->Kill();
        if (!NextReaderLocks(5.0))
            Fail("the next reader did not get the lock after a reader died in it");
    }

    // Probes the main loop while the client should answer, and lets the
    // outputs be sampled for the watch time.
    void Watch() {
        ProbeFor(kWatchSeconds);
        if (m_probesTried > 0 && m_probesMade == 0)
            Fail("the main window could not be probed (none shown, or covered)");
        // The unit is back when the outputs carry its frames again, not when
        // the client says so: the block tracks and DTrack lines carry poses
        // of the scene (a unit restarted after a training's loss tracks: its
        // new server knows no training). A unit whose server was continued
        // goes on training and gives no output anything (no pose, no marker,
        // no DTrack datagram): there the connected word alone can tell. The
        // client's reconnect takes what its attempts take on a busy machine:
        // it is waited for, the main loop probed.
        if (m_expectTracking && !m_quitAsked) {
            const bool stillTraining =
                Trains(m_cell.moment) && m_cell.event != Event::kServerRestart;
            const auto back = [&] {
                const double since = Since(m_start) - 3.0;
                return (m_watcher.Tracking(since) && SceneCarriedSince(since)) ||
                       (stillTraining && m_watcher.Connected(since));
            };
            if (!ProbeUntil([&] { return back() || ClientEndedUnasked(); }, 30.0) || !back())
                Fail(
                    "the unit did not come back within 30 s of the watch's end after the "
                    "server did");
        }
    }

    // Whether DTrack lines since `since` carried poses that the scene's
    // truth places in its current server's run: the unit tracks again, seen
    // from outside the client's own words.
    bool SceneCarriedSince(double since) {
        const double run = Since(m_start) - m_serverStarts.back();
        int current = 0;
        for (const DTrackFrame& frame : m_watcher.DTrack()) {
            if (frame.at < since) continue;
            for (const PoseSeen& pose : frame.poses) {
                double error = 0.0;
                if (m_truth.TimeOf(pose, run + 0.5, &error)) ++current;
            }
        }
        return current >= 2;
    }

    void NoteInput() { m_inputs.push_back(Since(m_start)); }

    // Looks at the main loop one probe after another for `seconds`, in
    // place of a blind wait: whenever the client runs and has not been
    // asked to quit (or asks the user about its quit), and also during its
    // quit while its main window is still shown.
    void ProbeFor(double seconds) {
        const double end = Since(m_start) + seconds;
        while (Since(m_start) < end) {
            if (ClientEndedUnasked()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            const bool running =
                m_client && !m_clientGone && !m_clientStopped && !m_client->Ended();
            if (running && (!m_quitAsked || m_asking)) {
                ProbeLoop(true);
            } else if (running) {
                ProbeLoop(false);
                AnswerTrackLogBox();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    // One look, which counts as it comes: an answer later than the bound is
    // a failure unless the main thread was busy meanwhile (CheckSlowLooks).
    // `counted`: a look while the client should show its main window
    // (during a quit the window may go at any moment, so a look that finds
    // none says nothing).
    void ProbeLoop(bool counted) {
        if (counted) ++m_probesTried;
        const double at = Since(m_start);
        const pid_t pid = m_client ? m_client->Pid() : -1;
        const std::optional<double> busyBefore = shelltest::MainThreadBusySeconds(pid);
        // Waited for a little past the busy bound only: the answer's time
        // past it says nothing more, and the look holds up the cell
        // meanwhile.
        const auto answer = shelltest::MainLoopAnswerTime("ZAV", kBusyAnswerBound + 0.5);
        const std::optional<double> busyAfter = shelltest::MainThreadBusySeconds(pid);
        const double took = Since(m_start) - at;
        const double busy = busyBefore && busyAfter && took > 0.0
                                ? std::min(1.0, (*busyAfter - *busyBefore) / took)
                                : 0.0;
        {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_probeLog.push_back({at, answer ? *answer : -1.0, busy});
        }
        if (!answer) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        if (counted) ++m_probesMade;
        if (!m_firstAnswer && *answer <= kLoopAnswerBound) m_firstAnswer = at;
        // A quit leaves the loop on purpose: its shut-down stops the outputs
        // first and then destroys the window, which may stay on the screen
        // a moment longer. A slow look during the quit counts while the
        // outputs still ran after it, the shut-down not begun.
        const bool loopLeft =
            m_quitAsked && !m_asking &&
            (m_client->Ended() || m_watcher.LastFrameAt() < at + kLoopAnswerBound);
        if (*answer > AnswerBoundAt(at) && !loopLeft) m_slowLooks.push_back({at, *answer, busy});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    // The bound on a look's answer at `at`: within two seconds after the
    // cell's own clicks and keys, what they open or switch to is drawn by
    // the loop with the software renderer, a heavy first frame on a busy
    // machine: a longer bound there, still far below a freeze.
    double AnswerBoundAt(double at) const {
        const bool nearInput = std::any_of(m_inputs.begin(), m_inputs.end(), [at](double input) {
            return at >= input && at - input < 2.0;
        });
        return nearInput ? kInputAnswerBound : kLoopAnswerBound;
    }

    // A look the main loop answered late fails the cell, unless its main
    // thread was busy for most of it (drawing on a machine that gave it
    // little time) and answered within kBusyAnswerBound, or the client was
    // ending by itself then (its server gone for good): that end leaves the
    // loop on purpose, as a quit does. Nor do looks count before the loop
    // first answered (the start-up draws the window before its loop runs).
    void CheckSlowLooks() {
        for (const Look& look : m_slowLooks) {
            if (m_unaskedEnd && *m_unaskedEnd - look.at < 3.0) continue;
            if (!m_firstAnswer || look.at < *m_firstAnswer) continue;
            if (look.busy >= kBusyShare && look.answer <= kBusyAnswerBound) continue;
            Fail("the main loop did not answer within " + Fixed(AnswerBoundAt(look.at)) + " s at " +
                 Fixed(look.at) + " s (" + Fixed(look.answer) + " s, its main thread busy " +
                 std::to_string(std::lround(look.busy * 100.0)) + "% of it)");
            return;
        }
    }

    // Notes an end of the client that the cell did not ask for (a crash, a
    // give-up), once, with its time and exit status, and judges it: only a
    // client whose server is gone for good may end by itself, cleanly,
    // after the error that says so.
    bool ClientEndedUnasked() {
        if (m_unaskedEnd) return true;
        if (!m_client || m_quitAsked || m_clientGone || !m_client->Ended()) return false;
        m_unaskedEnd = ClientEndedAt();
        m_unaskedExit = m_client->Wait(0.0);
        const bool gaveUp = m_unaskedExit == 0 && ServerLeftGone();
        if (!gaveUp)
            Fail("the client ended by itself at " + std::to_string(*m_unaskedEnd) +
                 " s with status " + std::to_string(m_unaskedExit) +
                 " (the cell asked for no end; nothing was probed after it)");
        else if (!SaidWhyItEnds())
            Fail("the client ended by itself at " + Fixed(*m_unaskedEnd) +
                 " s without saying why (no box saying that the unit's connection is lost)");
        return true;
    }

    // Whether the client said, before it ended by itself, why it ends: the
    // box of a server gone for good, which the user closes before the end.
    bool SaidWhyItEnds() const {
        for (const std::string& box : BoxList())
            if (box.find("Connection to ZAV Interface service is lost") != std::string::npos ||
                box.find("Cannot reach tracking unit") != std::string::npos)
                return true;
        return false;
    }

    // Whether the cell clicks the Edit page's "Save changes" (its changes
    // are then a save the user asked for, not work left unsaved).
    bool SavesOnEditPage() const {
        return m_cell.event == Event::kServerStopThenSave ||
               m_cell.event == Event::kSaveBehindStoppedServer;
    }

    // Whether the cell leaves the unit's server dead or stopped for good.
    bool ServerLeftGone() const {
        const Event event = m_cell.event;
        if (event == Event::kServerRestart || event == Event::kServerStopAndContinue ||
            event == Event::kSaveBehindStoppedServer)
            return false;
        return event == Event::kServerKill || event == Event::kServerStop ||
               event == Event::kServerTerminate || event == Event::kServerStopThenSelect ||
               event == Event::kServerStopThenSave || event == Event::kServerKillAnswerYes ||
               m_cell.moment == Moment::kModal || ServerStoppedAtMoment();
    }

    // The client's end: by the event's quit, or by an interrupt now (which,
    // without unsaved work, must end it as well). Every end is judged: its
    // exit status, and that it left nothing behind.
    void EndClient() {
        if (!m_client) return;
        if (m_clientGone) {
            StartOverLeftovers();
            return;
        }
        if (ClientEndedUnasked()) {
            EndOthers();
            CheckNothingLeft();
            if (m_unaskedExit == 0) CheckSettingsAfterEnd();
            return;
        }
        // A reader that held the lock while the client tracked lets go
        // first: a set whose lock a live reader holds stays with it.
        if (m_reader && m_cell.moment != Moment::kQuit) m_reader.reset();
        if (!m_quitAsked) AskToQuit(SIGINT);
        double asked = *m_quitAsked;
        // A client that asks (work to lose) ends on the second interrupt.
        if (!m_secondInterrupt &&
            zavtest::PollUntil(
                [&] {
                    return m_client->Ended() ||
                           OutputAfterQuit().find(kAskedLine) != std::string::npos;
                },
                3.0) &&
            !m_client->Ended()) {
            SecondInterrupt();
            asked = *m_secondInterrupt;
        }
        const int exit = WaitForEnd(asked + kQuitBound);
        if (exit == -1) {
            Fail("the client did not end within " + std::to_string(kQuitBound) +
                 " s of its quit signal");
            return;
        }
        m_quitDurations.push_back(ClientEndedAt() - asked);
        if (exit != 0) Fail("the client ended with " + std::to_string(exit));
        if (m_reader && m_cell.event == Event::kReaderHoldsLock && !m_reader->Alive())
            Fail("the reader holding the lock did not live through the quit");
        EndOthers();
        CheckNothingLeft();
        if (exit == 0) CheckSettingsAfterEnd();
    }

    // The settings file after a quit (an interrupt, SIGTERM, SIGHUP, or the
    // end after the unit's loss, which saves them as well): every key the
    // cell's file gave the client, with the value the client ran with, and
    // what the user changed through the window (the main window moved, "Log
    // Relative Timestamp" on); and, once the client had applied its outputs'
    // settings (it tracked and its track log ran: a quit before that writes
    // back what it read), every other key the quit writes of its outputs
    // and its window.
    void CheckSettingsFile() {
        const std::map<std::string, std::string> file =
            ReadSettings(m_home.folder() + "/zavclient.ini");
        std::map<std::string, std::string> values{
            {"Settings/SetupComplete", "1"},
            {"Settings/UsedReferenceDevice", "-99"},
            {"Settings/DTrack", "1"},
            {"Settings/DTrackAddress0", "127.0.0.1"},
            {"Settings/DTrackPort0", std::to_string(m_watcher.DTrackPort())},
            {"Settings/VRPN", "1"},
            {"Settings/VRPNInterface", "127.0.0.1"},
            {"Logging/TrackLogFile", TrackLogPath()},
            {"Logging/ValueSeparator", ","},
            {"Logging/DecimalSeparator", "."},
            {"Logging/TimestampFile", "0"},
            {"Logging/LogRelativeTimestamp", m_logStarted ? "1" : "0"},
            {"Logging/LoggingDevices", "1"},
            {"Logging/Logging3DPoints", "0"},
            {"Logging/FramesLog", "0"},
            {"Geometry/WindowSize", "[1100, 750]"}};
        if (m_windowMoved)
            values["Geometry/WindowPos"] =
                "[" + std::to_string(kMovedWindowX) + ", " + std::to_string(kMovedWindowY) + "]";
        std::vector<std::string> written;
        if (m_logStarted)
            // (Keys whose value is empty, the unused destinations and the
            // configuration file, are not written.)
            written = {"Settings/DTrackPort1",
                       "Settings/DTrackPort2",
                       "Settings/DTrackMulticastPort",
                       "Settings/DTrackTimestamp",
                       "Settings/DTrackDevices",
                       "Settings/DTrackPoints",
                       "Settings/DTrackNumDevs",
                       "Settings/VRPNConfigFileEnabled",
                       "Settings/VRPNReachBatonsEnabled",
                       "Settings/VRPNReachBatonsMerged",
                       "Geometry/WindowState"};
        std::string wrong;
        for (const auto& [key, value] : values) {
            const auto found = file.find(key);
            if (found == file.end())
                wrong += (wrong.empty() ? "" : ", ") + key + " missing";
            else if (found->second != value)
                wrong += (wrong.empty() ? "" : ", ") + key + " = " + found->second + " (not " +
                         value + ")";
        }
        for (const std::string& key : written)
            if (file.count(key) == 0) wrong += (wrong.empty() ? "" : ", ") + key + " missing";
        if (!wrong.empty()) Fail("the settings file after the quit: " + wrong);
    }

    // Whether the client's start-up could not connect the unit: it said so
    // in the start's "Connection error" box, and the block never said
    // connected.
    bool EndedWithoutAUnit() {
        if (("\n" + Boxes()).find("\nConnection error|") == std::string::npos) return false;
        for (const BlockSample& sample : m_watcher.Block())
            if (sample.connected == 1) return false;
        return true;
    }

    // The settings file after the client's end. A client that ends because
    // no unit could be connected at its start saves none at its end: the
    // file then holds the keys and values the cell gave it (the start writes
    // them back in its own layout), whatever the user changed through the
    // window. An interrupt that ended the connect's attempts has the quit
    // path save them, whole (CheckSettingsFile), as after any quit.
    void CheckSettingsAfterEnd() {
        const std::string file = zavtest::ReadFile(m_home.folder() + "/zavclient.ini");
        if (EndedWithoutAUnit() && ParseSettings(file) == ParseSettings(m_settingsGiven)) return;
        const std::size_t before = m_failures.size();
        CheckSettingsFile();
        if (m_failures.size() > before) m_settingsText = file;
    }

    // The settings file's keys as "section/key" and their values (blanks
    // around both cut).
    static std::map<std::string, std::string> ReadSettings(const std::string& path) {
        return ParseSettings(zavtest::ReadFile(path));
    }
    static std::map<std::string, std::string> ParseSettings(const std::string& text) {
        const auto trim = [](const std::string& part) {
            const std::size_t begin = part.find_first_not_of(" \t\r");
            if (begin == std::string::npos) return std::string();
            return part.substr(begin, part.find_last_not_of(" \t\r") - begin + 1);
        };
        std::map<std::string, std::string> keys;
        std::string section;
        std::size_t line = 0;
        while (line < text.size()) {
            const std::size_t end = std::min(text.find('\n', line), text.size());
            const std::string one = trim(text.substr(line, end - line));
            line = end + 1;
            if (!one.empty() && one.front() == '[' && one.back() == ']') {
                section = one.substr(1, one.size() - 2);
                continue;
            }
            const std::size_t equals = one.find('=');
            if (equals != std::string::npos)
                keys[section + "/" + trim(one.substr(0, equals))] = trim(one.substr(equals + 1));
        }
        return keys;
    }

    // Waits until `deadline` (seconds since the start) for the client's end,
    // probing its main loop while its window is still shown; its exit status
    // or -1.
    int WaitForEnd(double deadline) {
        while (!m_client->Ended() && Since(m_start) < deadline) {
            ProbeLoop(false);
            AnswerTrackLogBox();
        }
        if (!m_client->Ended()) return -1;
        return m_client->Wait(0.0);
    }

    // The reader goes (killed inside its lock) before the second client
    // ends: a set whose lock a live reader holds stays with that reader,
    // and once nobody is left nothing of the clients may remain.
    void EndOthers() {
        m_reader.reset();
        LetGoOfBlock();
        if (m_second) {
            m_second->Interrupt();
            if (m_second->Wait(kQuitBound) == -1) Fail("the second client did not end");
        }
    }

    // A client started over a killed one's leftovers (its block, semaphore
    // set and lock file) takes them over: it tracks while the server runs,
    // and its own quit leaves nothing.
    void StartOverLeftovers() {
        m_client.reset();
        const double started = Since(m_start);
        m_restartedAt = started;
        m_secondSends = started;
        StartClient();
        // A server left training (its client killed in the training) sends
        // no poses: the unit connected is what the new client shows then.
        const bool serverUp = m_cell.moment != Moment::kModal;
        const bool training = Trains(m_cell.moment);
        const auto shown = [&] {
            return training
                       ? Since(m_start) > started + 3.0 && m_watcher.Connected(Since(m_start) - 1.0)
                       : m_watcher.Tracking(started);
        };
        const bool up =
            serverUp ? zavtest::PollUntil([&] { return m_client->Ended() || shown(); }, 90.0) &&
                           !m_client->Ended()
                     : shelltest::WaitForWindowByTitle("ZAV", 60.0);
        if (!up)
            Fail(std::string("a client started over the killed one's leftovers did not ") +
                 (!serverUp  ? "show its window"
                  : training ? "connect"
                             : "track"));
        m_client->Interrupt();
        const int exit = m_client->Wait(kQuitBound);
        if (exit != 0)
            Fail("the client started over the leftovers ended with " + std::to_string(exit) +
                 " on its interrupt");
        else
            CheckNothingLeft();
    }

    void CheckNothingLeft() {
        if (shmget(BlockKey(), 0, 0) >= 0) Fail("the output block is left after the clean end");
        if (semget(SemaphoreKey(), 0, 0) >= 0) Fail("the semaphore set is left after the end");
        if (std::filesystem::exists(zavclient::InstanceLockPath(BlockKey())))
            Fail("the instance lock file is left after the end");
    }

    // The DTrack frames once a second: stamp and the targets' positions.
    std::string DTrackTimeline() {
        std::string text;
        double next = 0.0;
        for (const DTrackFrame& frame : m_watcher.DTrack()) {
            if (frame.at < next) continue;
            next = frame.at + 1.0;
            text += Fixed(frame.at) + ": " + std::to_string(frame.stamp);
            for (const PoseSeen& pose : frame.poses) {
                char one[64];
                std::snprintf(one, sizeof one, " %.4f %.4f %.4f", pose.x, pose.y, pose.z);
                text += one;
            }
            text += "\n";
        }
        return text;
    }

    std::string ProbeTimeline() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::string text;
        for (const Look& look : m_probeLog)
            text += Fixed(look.at) + ": " + Fixed(look.answer) + " busy " +
                    std::to_string(std::lround(look.busy * 100.0)) + "%\n";
        return text;
    }

    // The server's and the client's processes as the cell leaves them: a
    // cell whose logs are empty shows here whether each one started, and
    // whether it runs its program or is still the test's own copy (stuck
    // before its exec).
    std::string ProcessesText() const {
        std::string text = "zav-server " + ProcessText(m_server ? m_server->Pid() : 0,
                                                       m_home.home() + "/server.out");
        text += "zav-client " +
                ProcessText(m_client ? m_client->Pid() : 0, m_home.home() + "/client.out");
        return text;
    }
    static std::string ProcessText(pid_t pid, const std::string& outputPath) {
        std::string text;
        if (pid <= 0) {
            text = "not running";
        } else {
            const std::string proc = "/proc/" + std::to_string(pid);
            const std::string image = zavtest::ReadFile(proc + "/comm");
            text = "pid " + std::to_string(pid) + ", image " + image.substr(0, image.find('\n')) +
                   ", state " + std::string(1, zavtest::ProcessState(pid)) + ", waiting in " +
                   zavtest::ReadFile(proc + "/wchan");
        }
        struct stat output {};
        text += ::stat(outputPath.c_str(), &output) == 0
                    ? "; output file " + std::to_string(output.st_size) + " bytes\n"
                    : "; no output file\n";
        return text;
    }

    std::string EndsText() const {
        std::string text;
        if (m_unaskedEnd)
            text += "ended by itself at " + Fixed(*m_unaskedEnd) + " s, status " +
                    std::to_string(m_unaskedExit) + "\n";
        if (m_faultArmedAt) text += "injected fault armed at " + Fixed(*m_faultArmedAt) + " s\n";
        if (m_quitAsked) text += "quit asked at " + Fixed(*m_quitAsked) + " s\n";
        if (m_clientEnd && m_clientEnd->EndedAt() >= 0.0)
            text += "the client's process ended at " + Fixed(m_clientEnd->EndedAt()) + " s\n";
        if (m_quitSeenAt) text += "quit seen under way at " + Fixed(*m_quitSeenAt) + " s\n";
        if (m_secondInterrupt) text += "second interrupt at " + Fixed(*m_secondInterrupt) + " s\n";
        for (const double took : m_quitDurations) text += "quit took " + Fixed(took) + " s\n";
        if (m_clientGone) text += "client killed at " + Fixed(*m_clientGone) + " s\n";
        if (m_clientStoppedAt)
            text += "client stopped at " + Fixed(*m_clientStoppedAt) + " s, continued " +
                    Fixed(kPastTheBounds + 3.0) + " s later\n";
        if (m_restartedAt)
            text += "client started over leftovers at " + Fixed(*m_restartedAt) + " s\n";
        if (m_boxesAnswered > 0)
            text += "boxes answered after the restart: " + std::to_string(m_boxesAnswered) + "\n";
        if (!m_inputs.empty()) {
            text += "the cell clicked or typed at";
            for (const double at : m_inputs) text += " " + Fixed(at);
            text += " s\n";
        }
        return text;
    }

    // The block at 10 Hz, for the logs: the connected and alive words,
    // whether the plain reader finds the client, its valid slots
    // (slot@stamp x y z), and the slots the project's reader reports valid.
    std::string BlockTimeline() {
        std::string text;
        double next = 0.0;
        for (const BlockSample& sample : m_watcher.Block()) {
            if (sample.at < next) continue;
            next = sample.at + 0.1;
            text += Fixed(sample.at) + ": " + std::to_string(sample.connected) + " " +
                    std::to_string(sample.alive) + " " + (sample.writer ? "w" : "-") + " " +
                    std::to_string(sample.valid.size());
            for (const auto& [slot, pose] : sample.valid) {
                char one[96];
                std::snprintf(one, sizeof one, " %d@%.4f %.4f %.4f %.4f", slot, pose.stamp, pose.x,
                              pose.y, pose.z);
                text += one;
            }
            if (sample.markerStamp >= 0.0) text += " m@" + Fixed(sample.markerStamp);
            text += " | " + std::to_string(sample.projectConnected) + " " +
                    std::to_string(sample.projectValid.size()) + "\n";
        }
        if (m_sourceGone) text += "source gone at " + Fixed(*m_sourceGone) + "\n";
        return text;
    }

    // The outputs against the scene's truth and their stamps: every output
    // carried the moving targets before the event; no pose passes for
    // current longer than the guide's bound after the scene stood so, nor
    // one that matches no time of the scene; stamps never repeat or go
    // back.
    void CheckOutputs() {
        const std::map<std::string, std::vector<Carried>> outputs = CarriedPoses();
        std::map<std::string, std::vector<Judged>> judged;
        // First the scene's clock in each server run: the scene runs in real
        // time from its first frame, stopped server or not, so its time is
        // the wall's plus a lead (ClockOf).
        std::map<std::size_t, std::vector<std::pair<double, double>>> leads;  // at, scene time
        for (const auto& [name, carried] : outputs) {
            std::vector<Judged>& list = judged[name];
            for (const Carried& pose : carried) {
                Judged one;
                one.carried = pose;
                one.run = RunOf(pose.at);
                const double latest = pose.at - m_serverStarts[one.run] + 0.5;
                one.time = m_truth.TimeOf(pose.pose, latest, &one.error, nullptr, pose.id);
                if (one.time) leads[one.run].emplace_back(pose.at, *one.time);
                list.push_back(one);
            }
        }
        std::map<std::size_t, std::vector<std::pair<double, double>>> clocks;
        for (auto& [run, seen] : leads) clocks[run] = ClockOf(seen);
        // Then each pose against the scene up to its run's time now (later
        // times of the scene had not come): its age, and its turn.
        for (auto& [name, list] : judged)
            for (Judged& one : list) {
                if (clocks.count(one.run) == 0) continue;
                const double lead = LeadAt(clocks[one.run], one.carried.at);
                const double now = one.carried.at + lead;
                one.time = m_truth.TimeOf(one.carried.pose, now + 0.25, &one.error, &one.turn,
                                          one.carried.id);
                if (one.time) one.age = std::max(0.0, one.carried.current + lead - *one.time);
            }
        for (auto& [name, list] : judged) AllowDelivery(list, clocks);
        for (const auto& [name, list] : judged) {
            JudgeOutput(name, list);
            JudgeTargets(name, list);
            JudgeStamps(name, list);
        }
        CheckBlockStamps();
        CheckDTrackStamps();
    }

    // The scene's clock in a server run from the poses seen (when, and the
    // scene's time each matched): from the start, the median lead (scene
    // time less wall time) of the first poses, all fresh; then a new lead
    // wherever the scene's clock was set back (its camera stopped and
    // started again, as a reconnect does, goes on from its last frame),
    // known by poses that keep one lead for a second while the scene's time
    // in them moves on half a second or more. A pose carried on as the
    // scene moves keeps its scene time: its lead falls with the wall's time
    // and sets no clock. Gives (from when, lead) pieces.
    // With `piecesFrom`, a new lead starts no earlier than there.
    static std::vector<std::pair<double, double>> ClockOf(
        std::vector<std::pair<double, double>> seen, double piecesFrom = -1e18) {
        std::sort(seen.begin(), seen.end());
        auto median = [](std::vector<double> values) {
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            return values[values.size() / 2];
        };
        std::vector<double> first;
        for (std::size_t i = 0; i < seen.size() && i < 30; ++i)
            first.push_back(seen[i].second - seen[i].first);
        std::vector<std::pair<double, double>> clock{{-1e9, median(first)}};
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const double lead = seen[i].second - seen[i].first;
            if (std::abs(lead - clock.back().second) < 0.5 || seen[i].first < piecesFrom) continue;
            std::vector<double> window;
            double low = 1e9;
            double high = -1e9;
            std::size_t j = i;
            for (; j < seen.size() && seen[j].first <= seen[i].first + 1.0; ++j) {
                window.push_back(seen[j].second - seen[j].first);
                low = std::min(low, seen[j].second);
                high = std::max(high, seen[j].second);
            }
            // A clock set back shortly before the watch ended shows fewer
            // poses: from a piece's first allowed place on (a new server's
            // run), the poses to the end keep it.
            const bool toTheEnd = j == seen.size() && piecesFrom > -1e17 && window.size() >= 3;
            if (!toTheEnd && (window.size() < 10 || high - low < 0.5)) continue;
            const double middle = median(window);
            const std::size_t near = std::count_if(window.begin(), window.end(), [&](double value) {
                return std::abs(value - middle) < 0.1;
            });
            if (near * 10 < window.size() * 9) continue;
            // The new clock holds from the earliest pose before that it
            // explains better than the one before (a new server's first
            // frames may lie apart from the second that follows them).
            double from = seen[i].first;
            for (std::size_t k = i;
                 k-- > 0 && seen[k].first >= piecesFrom && seen[k].first > clock.back().first;) {
                const double earlier = seen[k].second - seen[k].first;
                if (std::abs(earlier - middle) >= std::abs(earlier - clock.back().second)) break;
                from = seen[k].first;
            }
            clock.emplace_back(from, middle);
        }
        return clock;
    }

    static double LeadAt(const std::vector<std::pair<double, double>>& clock, double at) {
        double lead = clock.front().second;
        for (const auto& [from, value] : clock)
            if (from <= at) lead = value;
        return lead;
    }

    // A pose an output carried: when it was seen (a look's reads done, a
    // datagram or report received), its target, the pose, and when the
    // output had it as current (the block's readers took it so before their
    // reads; the others when seen).
    struct Carried {
        double at = 0.0;
        int id = -1;
        PoseSeen pose;
        double current = at;
        // The block's: when the client wrote the latest frame (its frame
        // clock), -1 for the other outputs.
        double written = -1.0;
    };
    struct Judged {
        Carried carried;
        std::size_t run = 0;
        std::optional<double> time;  // when the scene stood so
        double error = 0.0;
        double age = 0.0;
        double turn = 0.0;  // degrees off the scene's rotation at `time`
        // How old the block's latest frame already was when the client wrote
        // it (its delivery, beyond the usual): the block's bound counts from
        // that write.
        double delivered = 0.0;
    };

    // Every pose each output carried as current: the block as the plain
    // reader takes it by the published rule (valid, the client alive and
    // there), the block through the project's reader, every DTrack body and
    // every VRPN report.
    std::map<std::string, std::vector<Carried>> CarriedPoses() {
        std::map<std::string, std::vector<Carried>> outputs;
        std::vector<Carried>& plain = outputs["block"];
        std::vector<Carried>& project = outputs["block (project's reader)"];
        for (const BlockSample& sample : m_watcher.Block()) {
            if (sample.alive == 1 && sample.writer)
                for (const auto& [slot, pose] : sample.valid)
                    plain.push_back({sample.at, slot, pose, sample.checked, sample.frameWritten});
            for (const auto& [slot, pose] : sample.projectValid)
                project.push_back(
                    {sample.at, slot, pose, sample.projectChecked, sample.frameWritten});
        }
        std::vector<Carried>& dtrack = outputs["DTrack"];
        for (const DTrackFrame& frame : m_watcher.DTrack())
            for (const PoseSeen& pose : frame.poses) dtrack.push_back({frame.at, pose.id, pose});
        std::vector<Carried>& vrpn = outputs["VRPN"];
        for (const VRPNReport& report : m_watcher.VRPN())
            vrpn.push_back({report.at, report.sensor, report.pose});
        return outputs;
    }

    // The block's slots are current for the guide's bound after the client
    // wrote their frame (its frame clock; a reader takes none older), and
    // a valid slot is of the latest frame: each look's poses are allowed
    // the age its freshest pose had when the client wrote that frame (the
    // frame's way from the camera to the client, longer on a busy machine).
    // A slot left from an earlier frame is older than that, and fails.
    static void AllowDelivery(
        std::vector<Judged>& list,
        std::map<std::size_t, std::vector<std::pair<double, double>>>& clocks) {
        for (std::size_t first = 0; first < list.size();) {
            std::size_t end = first;
            double freshest = std::numeric_limits<double>::infinity();
            for (; end < list.size() && list[end].carried.at == list[first].carried.at; ++end) {
                const Judged& one = list[end];
                if (!one.time || one.carried.written < 0.0 || clocks.count(one.run) == 0) continue;
                const double lead = LeadAt(clocks[one.run], one.carried.at);
                freshest = std::min(freshest, one.carried.written + lead - *one.time);
            }
            for (std::size_t i = first; i < end; ++i)
                list[i].delivered = std::isfinite(freshest) ? std::max(0.0, freshest) : 0.0;
            first = end;
        }
    }

    std::size_t RunOf(double at) const {
        std::size_t run = 0;
        while (run + 1 < m_serverStarts.size() && m_serverStarts[run + 1] <= at) ++run;
        return run;
    }

    // The outputs guide's bound on a pose's age: a frame older than 3 s is
    // neither sent (DTrack) nor reported (VRPN), and a block slot stays
    // valid at most about 3.1 s after its frame (its reader checks the frame
    // clock against 3,100 ms).
    static double DocumentedAgeBound(const std::string& output) {
        return output.rfind("block", 0) == 0 ? 3.1 : 3.0;
    }

    void JudgeOutput(const std::string& name, const std::vector<Judged>& list) {
        // Before the event the output carried the moving targets, fresh.
        if (m_eventAt && m_cell.moment != Moment::kConnect) {
            std::set<long> times;
            for (const Judged& one : list)
                if (one.carried.at < *m_eventAt && one.time && one.age <= 1.0)
                    times.insert(std::lround(*one.time * kSceneRate));
            if (times.size() < 2)
                Fail(name + ": never carried the moving targets before the event");
        }
        // Where the unit tracks up to the event, the output still carried the
        // moving targets in the two seconds before it.
        if (m_eventAt && (m_cell.moment == Moment::kIdle || m_cell.moment == Moment::kQuit)) {
            std::set<long> times;
            for (const Judged& one : list)
                if (one.carried.at < *m_eventAt && one.carried.at >= *m_eventAt - 2.0 && one.time &&
                    one.age <= 1.0)
                    times.insert(std::lround(*one.time * kSceneRate));
            if (times.size() < 2)
                Fail(name + ": no longer carried the moving targets in the 2 s before the event");
        }
        std::map<int, double> unmatchedSince;
        bool staleSaid = false;
        bool unmatchedSaid = false;
        bool turnSaid = false;
        double worst = 0.0;
        double worstTurn = 0.0;
        // When this output was looked at before the look that carried a
        // pose: a pose may have grown that much older before it was seen.
        double lookBefore = -1.0;
        double lookAt = -1.0;
        for (const Judged& one : list) {
            if (one.carried.at != lookAt) {
                lookBefore = lookAt;
                lookAt = one.carried.at;
            }
            const double period =
                lookBefore < 0.0 ? kLookPeriodCap : std::min(lookAt - lookBefore, kLookPeriodCap);
            const double bound = DocumentedAgeBound(name) + period + one.delivered;
            worst = std::max(worst, one.time ? one.age : 0.0);
            if (one.time && one.age > bound && !staleSaid) {
                Fail(name + ": a pose of " + std::to_string(one.carried.id) +
                     " carried as current " + Fixed(one.age) + " s after the scene stood so, at " +
                     Fixed(one.carried.at) + " s (bound " + Fixed(bound) + " s" +
                     (one.delivered > 0.0
                          ? ", of which " + Fixed(one.delivered) + " s its frame's delivery"
                          : std::string()) +
                     ")");
                staleSaid = true;
            }
            if (one.time) worstTurn = std::max(worstTurn, one.turn);
            if (one.time && one.turn > kTurnTolerance && !turnSaid) {
                Fail(name + ": a pose of " + std::to_string(one.carried.id) + " at " +
                     Fixed(one.carried.at) + " s turned " + Fixed(one.turn) +
                     " degrees off the scene's rotation when it stood at that position");
                turnSaid = true;
            }
            if (one.time) {
                unmatchedSince.erase(one.carried.id);
                continue;
            }
            const double since =
                unmatchedSince.emplace(one.carried.id, one.carried.at).first->second;
            if (one.carried.at - since > DocumentedAgeBound(name) + kLookPeriodCap &&
                !unmatchedSaid) {
                Fail(name + ": a pose of " + std::to_string(one.carried.id) +
                     " that matches no time of the scene carried as current for " +
                     Fixed(one.carried.at - since) + " s, until " + Fixed(one.carried.at) + " s");
                unmatchedSaid = true;
            }
        }
        std::size_t matched = 0;
        double error = 0.0;
        for (const Judged& one : list)
            if (one.time) {
                ++matched;
                error = std::max(error, one.error);
            }
        m_outputSummary += name + ": " + std::to_string(list.size()) + " poses, " +
                           std::to_string(matched) + " matched (largest distance " +
                           Fixed(error * 1000.0) + " mm, largest turn " + Fixed(worstTurn) +
                           " degrees), oldest " + Fixed(worst) + " s";
        if (!list.empty())
            m_outputSummary += ", from " + Fixed(list.front().carried.at) + " to " +
                               Fixed(list.back().carried.at) + " s";
        m_outputSummary += "\n";
    }

    // Each pose names its target (the block's slot and its name, DTrack's
    // body id, VRPN's sensor): a target of the scene, and in the block the
    // slot's name is that target's model's. (The poses' places are judged
    // against the target they name: JudgeOutput, JudgeStamps.)
    void JudgeTargets(const std::string& name, const std::vector<Judged>& list) {
        for (const Judged& one : list) {
            const PoseSeen& pose = one.carried.pose;
            if (!m_truth.Has(pose.id)) {
                Fail(name + ": a pose at " + Fixed(one.carried.at) + " s names target " +
                     std::to_string(pose.id) + ", which the scene does not have");
                return;
            }
            if (name.rfind("block", 0) == 0 && KeepsModelNames() &&
                pose.name != ModelNameOf(pose.id)) {
                Fail(name + ": slot " + std::to_string(pose.id) + " carries the name \"" +
                     pose.name + "\" at " + Fixed(one.carried.at) + " s; its target's model is " +
                     ModelNameOf(pose.id));
                return;
            }
        }
    }

    // Whether the cell leaves the models' names and IDs as the scene's (a
    // training stores a model under a chosen ID, an overwrite sets the old
    // one aside under another name, the Edit page renames).
    bool KeepsModelNames() const {
        return !Trains(m_cell.moment) && m_cell.moment != Moment::kEdit &&
               m_cell.moment != Moment::kEditChanged && m_cell.moment != Moment::kEditPage;
    }

    // Each stamped pose (the block's slots, DTrack's bodies, the track log's
    // columns) against the scene at its own stamp: a pose is its frame's, so
    // its target stood there when the frame was taken; a frame repeated as
    // new with a fresh stamp, or a pose of another frame, is not (its age
    // alone may stay under the bound). A stamp's time in the scene is the
    // stamp plus a lead, which each client's output keeps (the block the
    // server's clock, DTrack its first frame's, the log its first row's)
    // and which may change only once the unit's server went down (a new
    // server's clock starts again, the client's stamps go on): taken from
    // the poses themselves (ClockOf). Within kStampTimeTolerance of that
    // time the target must have stood where the pose shows it, as near as
    // at the pose's best time (kPlaceTolerance): a slow motion may make
    // another time match as well, never a place the target had left.
    void JudgeStamps(const std::string& name, const std::vector<Judged>& list) {
        std::vector<std::pair<double, const Judged*>> stamped;
        for (const Judged& one : list)
            if (one.carried.pose.stamped) stamped.emplace_back(one.carried.at, &one);
        if (stamped.empty()) return;
        // Another client (started over a killed one's leftovers, or during
        // the quit) keeps its own stamps.
        std::vector<double> clients;
        for (const auto& start : {m_restartedAt, m_secondSends})
            if (start) clients.push_back(*start);
        std::map<std::size_t, std::vector<const Judged*>> epochs;
        for (const auto& [at, one] : stamped)
            epochs[std::count_if(clients.begin(), clients.end(), [at = at](double start) {
                return start <= at;
            })].push_back(one);
        double worst = 0.0;
        bool said = false;
        for (const auto& [epoch, poses] : epochs) {
            if (epoch == 0) m_lastStamped.erase(name);
            std::vector<std::pair<double, double>> leads;  // stamp, scene time
            double piecesFrom = 1e18;
            for (const Judged* one : poses) {
                if (one->time) leads.emplace_back(one->carried.pose.stamp, *one->time);
                if (!m_serverDown.empty() && one->carried.at >= m_serverDown.front().from)
                    piecesFrom = std::min(piecesFrom, one->carried.pose.stamp);
            }
            if (leads.empty()) continue;
            const std::vector<std::pair<double, double>> clock = ClockOf(leads, piecesFrom);
            for (const auto& [from, lead] : clock)
                m_outputSummary += name + ": stamps from " + Fixed(from) + " lead the scene by " +
                                   Fixed(-lead) + " s (pieces from " + Fixed(piecesFrom) + ")\n";
            for (const Judged* one : poses) {
                if (!one->time) continue;
                const PoseSeen& pose = one->carried.pose;
                const double scene = pose.stamp + LeadAt(clock, pose.stamp);
                if (epoch == 0) m_lastStamped[name] = scene;
                const double off =
                    m_truth.NearestWithin(pose, pose.id, scene, kStampTimeTolerance) - one->error;
                worst = std::max(worst, off);
                if (said || off <= kPlaceTolerance) continue;
                Fail(name + ": a pose of " + std::to_string(pose.id) + " stamped " +
                     Fixed(pose.stamp) + " (seen at " + Fixed(one->carried.at) +
                     " s) is where its target stood at the scene's " + Fixed(*one->time) +
                     " s; near its stamp's time " + Fixed(scene) + " s the target stood " +
                     Fixed(off * 1000.0) + " mm further away");
                said = true;
            }
        }
        m_outputSummary +=
            name + ": largest distance near the stamp's time " + Fixed(worst * 1000.0) + " mm\n";
    }

    // The track log's rows against the scene's truth and the frames while
    // it recorded: it carried the moving targets; each column's pose is
    // where the target its name names stood (within kPlaceTolerance, as
    // healthy runs show) at the row's stamp (JudgeStamps); the rows' stamps
    // only increase and count from the first row (the cell turned "Log
    // Relative Timestamp" on); no target's position stays at one time of the
    // scene while the stamps move on past kLogAgeBound (a frame written
    // again as new); and the file holds the frames up to the last one the
    // client sent on DTrack (CheckTrackLogWhole). A row is read some time
    // after its frame (the file's buffer), so its stamp tells its time.
    void CheckTrackLog() {
        if (!m_logStarted) return;
        m_watcher.CatchUpTrackLog();
        const std::vector<LogRow> rows = m_watcher.TrackLog();
        const std::string name = "track log";
        // A killed client's last rows stay in its buffer; a unit that sent
        // no frame after the log's start (its server stopped in a command
        // by then) gives it nothing to write.
        if (rows.empty() && !m_clientGone && m_watcher.Tracking(m_logStartedAt + 0.5))
            Fail(name + ": no row written after its start, though the unit sent frames");
        if (rows.empty()) return;
        if (std::abs(rows.front().stamp) > 1e-9)
            Fail(name + ": its first row is stamped " + std::to_string(rows.front().stamp) +
                 " with \"Log Relative Timestamp\" on (the first row's time is 0)");
        // The rows' poses, each judged against the target its column names,
        // first with no bound on the scene's time but now (the rows carry no
        // time of their own but their stamps), then up to the time the
        // stamp's lead gives.
        const double scene = Since(m_start) - m_serverStarts.front() + 0.5;
        std::vector<Judged> list;
        std::vector<std::pair<double, double>> leads;
        for (const LogRow& row : rows)
            for (PoseSeen pose : row.poses) {
                pose.id = TargetIdOfName(pose.name);
                Judged one;
                // When the watcher would have seen it: the stamps count the
                // time since the log's first row.
                one.carried = {m_logStartedAt + row.stamp - rows.front().stamp, pose.id, pose};
                one.time = m_truth.TimeOf(pose, scene, &one.error, nullptr, pose.id);
                if (one.time) leads.emplace_back(row.stamp, *one.time);
                list.push_back(one);
            }
        if (leads.empty()) {
            Fail(name + ": no position of its rows matches a time of the scene");
            return;
        }
        const std::vector<std::pair<double, double>> clock = ClockOf(leads);
        for (Judged& one : list) {
            const double at = one.carried.pose.stamp + LeadAt(clock, one.carried.pose.stamp);
            one.time =
                m_truth.TimeOf(one.carried.pose, at + 0.25, &one.error, &one.turn, one.carried.id);
        }
        JudgeTargets(name, list);
        JudgeStamps(name, list);
        CheckTrackLogWhole();
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (rows[i].stamp <= rows[i - 1].stamp) {
                Fail(name + ": row " + std::to_string(rows[i].frame) + " has stamp " +
                     std::to_string(rows[i].stamp) + " after " + std::to_string(rows[i - 1].stamp));
                break;
            }
        std::set<long> times;
        std::map<int, std::pair<double, double>> newest;  // target -> scene time, stamp then
        std::map<int, double> unmatchedSince;             // target -> stamp
        double error = 0.0;
        double longest = 0.0;
        std::size_t matched = 0;
        bool staleSaid = false;
        bool unmatchedSaid = false;
        bool turnSaid = false;
        bool placeSaid = false;
        double worstTurn = 0.0;
        for (const Judged& one : list) {
            const PoseSeen& pose = one.carried.pose;
            const int target = one.carried.id;
            if (!one.time) {
                const double since = unmatchedSince.emplace(target, pose.stamp).first->second;
                if (pose.stamp - since > kLogAgeBound && !unmatchedSaid) {
                    Fail(name + ": a position of " + pose.name +
                         " that matches no time of the scene for " + Fixed(pose.stamp - since) +
                         " s of stamps, until stamp " + Fixed(pose.stamp));
                    unmatchedSaid = true;
                }
                continue;
            }
            unmatchedSince.erase(target);
            ++matched;
            error = std::max(error, one.error);
            worstTurn = std::max(worstTurn, one.turn);
            if (one.error > kPlaceTolerance && !placeSaid) {
                Fail(name + ": " + pose.name + " at stamp " + Fixed(pose.stamp) + " is " +
                     Fixed(one.error * 1000.0) + " mm from every place its target stood");
                placeSaid = true;
            }
            if (one.turn > kTurnTolerance && !turnSaid) {
                Fail(name + ": " + pose.name + " at stamp " + Fixed(pose.stamp) + " turned " +
                     Fixed(one.turn) +
                     " degrees off the scene's rotation when it stood at that position");
                turnSaid = true;
            }
            times.insert(std::lround(*one.time * kSceneRate));
            // A scene started again (a new server) goes back in time.
            auto found = newest.find(target);
            if (found == newest.end() || *one.time > found->second.first + 0.5 / kSceneRate ||
                *one.time < found->second.first - 1.0) {
                newest[target] = {*one.time, pose.stamp};
                continue;
            }
            const double held = pose.stamp - found->second.second;
            longest = std::max(longest, held);
            if (held > kLogAgeBound && !staleSaid) {
                Fail(name + ": " + pose.name + " kept the scene's time " +
                     Fixed(found->second.first) + " s while the stamps moved on " + Fixed(held) +
                     " s, until stamp " + Fixed(pose.stamp));
                staleSaid = true;
            }
        }
        if (times.size() < 2) Fail(name + ": never carried the moving targets");
        m_outputSummary += name + ": " + std::to_string(rows.size()) + " rows, " +
                           std::to_string(list.size()) + " positions, " + std::to_string(matched) +
                           " matched (largest distance " + Fixed(error * 1000.0) +
                           " mm, largest turn " + Fixed(worstTurn) +
                           " degrees), longest at one scene time " + Fixed(longest) + " s, " +
                           std::to_string(m_watcher.TrackLogHeaders()) + " header(s)\n";
    }

    // The log holds the frames up to the last one the client sent on DTrack
    // (both get each frame, DTrack first, and the log closes after DTrack
    // stops; a frame DTrack no longer sends, too old, the log still keeps):
    // its last row is of that frame's time in the scene or later. A lost
    // write, the closing one above all, loses the rows before the end. A
    // killed client's buffer is lost with it.
    void CheckTrackLogWhole() {
        const auto log = m_lastStamped.find("track log");
        const auto dtrack = m_lastStamped.find("DTrack");
        if (m_clientGone || log == m_lastStamped.end() || dtrack == m_lastStamped.end()) return;
        // A frame sent on DTrack right before the log stopped may miss it.
        constexpr double kInFlight = 0.1;
        if (log->second < dtrack->second - kInFlight)
            Fail("track log: its last row is of the scene's " + Fixed(log->second) +
                 " s, while the client sent frames up to " + Fixed(dtrack->second) +
                 " s on DTrack: rows are lost");
    }

    // The connected word after the unit's loss, as the plain reader takes
    // it (its client there) and through the project's reader: the client
    // declares a silent server lost within the silence bound (a server
    // stopped inside a command the client took: within that command's
    // reply time-out) and then sets the word to 0, after the slots; once 0,
    // it stays 0 until the unit is back, which it can be only once its
    // server is.
    void CheckConnectedWord() {
        CheckNoValidSlotWhileNotConnected();
        for (const ServerDown& down : m_serverDown) {
            const double bound =
                (down.insideCommand ? kCommandReplyBound : kClientSilenceBound) + kLossHandling;
            for (const char* reader : {"block", "block (project's reader)"}) {
                const bool plain = std::string(reader) == "block";
                bool dropped = false;
                for (const BlockSample& sample : m_watcher.Block()) {
                    if (sample.at < down.from || sample.at >= down.until) continue;
                    if (plain && !sample.writer) continue;
                    const int word = plain ? sample.connected : sample.projectConnected;
                    const double read = plain ? sample.checked : sample.projectChecked;
                    dropped |= word == 0;
                    if (word != 1 || (!dropped && read - down.from <= bound)) continue;
                    Fail(std::string(reader) + ": connected at " + Fixed(read) + " s, " +
                         Fixed(read - down.from) + " s after the server went at " +
                         Fixed(down.from) + " s" + (dropped ? ", after it had dropped to 0" : "") +
                         ", the unit not back");
                    return;
                }
            }
        }
    }

    // A connected word of 0 means that no pose of a lost unit is valid, at
    // every look of either reader while the client holds its block (the
    // client clears the slots before it drops the word): a look counts when
    // the word said 0 both before and after its reads of the valid words,
    // whatever the frame clock says, and a slot is the lost unit's when its
    // stamp is not newer than the newest seen while the word said 1 (a new
    // unit's frames go on from there).
    void CheckNoValidSlotWhileNotConnected() {
        double newest = -1e18;
        for (const BlockSample& sample : m_watcher.Block()) {
            if (sample.alive != 1) continue;
            for (const bool plain : {true, false}) {
                const bool connected =
                    plain ? sample.connected == 1 && sample.connectedAfter == 1
                          : sample.projectConnected == 1 && sample.projectConnectedAfter == 1;
                const bool notConnected =
                    plain ? sample.connected == 0 && sample.connectedAfter == 0
                          : sample.projectConnected == 0 && sample.projectConnectedAfter == 0;
                for (const auto& [slot, stamp] : plain ? sample.rawValid : sample.projectRawValid) {
                    if (connected) newest = std::max(newest, stamp);
                    if (!notConnected || stamp > newest) continue;
                    Fail(std::string(plain ? "block" : "block (project's reader)") + ": slot " +
                         std::to_string(slot) + " valid at " + Fixed(sample.at) +
                         " s with a pose stamped " + Fixed(stamp) +
                         ", of the unit it lost, while the connected word said 0");
                    return;
                }
            }
        }
    }

    // A block slot written again (its sequence count moved on) carries a
    // later stamp than before: never the same, never an earlier one.
    void CheckBlockStamps() {
        std::map<int, PoseSeen> last;
        for (const BlockSample& sample : m_watcher.Block()) {
            // A client started over the leftovers counts afresh.
            if (m_restartedAt && sample.at >= *m_restartedAt) {
                if (!last.empty()) last.clear();
                if (sample.at < *m_restartedAt + 0.1) continue;
            }
            for (const auto& [slot, pose] : sample.valid) {
                const auto before = last.find(slot);
                if (before != last.end() && pose.sequence != before->second.sequence &&
                    pose.stamp <= before->second.stamp) {
                    Fail("block slot " + std::to_string(slot) + " written again with stamp " +
                         std::to_string(pose.stamp) + " after " +
                         std::to_string(before->second.stamp) + " at " + Fixed(sample.at) + " s");
                    return;
                }
                last[slot] = pose;
            }
        }
    }

    void CheckDTrackStamps() {
        const std::vector<DTrackFrame> frames = m_watcher.DTrack();
        double previous = -1.0;
        bool secondSeen = false;
        for (const DTrackFrame& frame : frames) {
            // Another client's DTrack output starts its own time at 0.
            if (m_secondSends && !secondSeen && frame.at > *m_secondSends) {
                previous = -1.0;
                secondSeen = true;
            }
            if (frame.targets > 0 && frame.stamp <= previous) {
                Fail("DTrack stamp " + std::to_string(frame.stamp) + " after " +
                     std::to_string(previous));
                return;
            }
            if (frame.targets > 0) previous = frame.stamp;
        }
    }

    // The server's model database as its file holds it now: each model's
    // name by its identity.
    std::map<std::string, std::string> StoredModels() const {
        std::map<std::string, std::string> names;
        for (const DeviceModel& model : zavtest::ReadStoredModels(m_home.folder() + "/models.db"))
            names[model.uuid] = model.name;
        return names;
    }

    // After a training's cells, the server's model database against what
    // the client told the user (its boxes and standard error): a model
    // called saved is there under that name, one called not saved is not; a
    // model there that was not before was confirmed by the user and named by
    // the client; none of the user's models is renamed without a word saying
    // where it is, and none is gone but by an overwrite the user confirmed
    // and the client called done. A server that never comes back cannot
    // tell the client whether it stored the model before it went: there the
    // client may say that it does not know, and nothing else passes for
    // that. A killed client says nothing: its cells only keep every model.
    void CheckModelDatabase() {
        if (!HasUnsavedWork(m_cell.moment)) return;
        const std::map<std::string, std::string> after = StoredModels();
        if (SavesOnEditPage()) CheckEditSave(after);
        const std::string words = Boxes() + "\n" + Output();
        const bool confirmed = m_cell.moment == Moment::kSave ||
                               m_cell.moment == Moment::kSaveAnswer ||
                               m_cell.moment == Moment::kOverwrite;
        const bool speaks = !m_clientGone;
        auto said = [&](const std::string& name) { return words.find(name) != std::string::npos; };
        auto saidSaved = [&](const std::string& name) { return said("Model " + name + " saved"); };
        // A save or an overwrite's rename the unit did not answer before its
        // server went for good: the client can only say that it does not
        // know, naming the model.
        auto saidUnconfirmed = [&](const std::string& name) {
            return said("Model " + name +
                        ": the unit did not answer whether it stored the model") ||
                   said("whether the new model " + name + " took that name");
        };
        std::set<std::string> names;
        for (const auto& [uuid, name] : after) names.insert(name);
        for (const auto& [uuid, name] : m_modelsBefore) {
            const auto now = after.find(uuid);
            if (now != after.end() && now->second == name) continue;
            // The Edit page's save the user asked for: CheckEditSave.
            if (now != after.end() && SavesOnEditPage()) continue;
            if (now != after.end() && m_cell.moment == Moment::kEditChanged) {
                Fail("database: the user's model " + name + " is now " + now->second +
                     ", a change the user did not confirm");
                continue;
            }
            if (now != after.end()) {
                if (speaks && !said("as " + now->second + "."))
                    Fail("database: the user's model " + name + " is now " + now->second +
                         ", and the client said nothing of it");
                continue;
            }
            const bool overwritten = confirmed && saidSaved(name) && names.count(name) != 0;
            if (!overwritten && (speaks || names.count(name) == 0))
                Fail("database: the user's model " + name + " is gone" +
                     (speaks ? " without a word" : ""));
        }
        // The names the client gave as where a model is: "stored as X." and
        // "kept as X." at a line's end or before the next sentence (a quit's
        // line on standard error goes on after the work it names).
        std::set<std::string> placed;
        for (const char* where : {"stored as ", "kept as "})
            for (std::size_t at = words.find(where); at != std::string::npos;
                 at = words.find(where, at + 1)) {
                const std::size_t from = at + std::strlen(where);
                const std::size_t end = std::min(words.find('\n', from), words.find(". ", from));
                std::string name = words.substr(from, end == std::string::npos ? end : end - from);
                if (!name.empty() && name.back() == '.') name.pop_back();
                placed.insert(name);
            }
        for (const std::string& name : placed)
            if (names.count(name) == 0)
                Fail("database: the client said a model is kept as " + name +
                     ", but the database has no such model");
        // The name the confirmed save was for; the save's boxes that say the
        // client does not know what the unit did ("... is not known", "the
        // unit did not answer whether ..."), accepted only where nobody could
        // know; and whether a box said that the save failed.
        const std::string saved = m_cell.moment == Moment::kOverwrite ? kTakenName
                                  : SavesOnEditPage()                 ? kEditedName
                                                                      : kFreeName;
        // A box that says what the unit holds once it answered again settles
        // the "not known" boxes before it.
        std::vector<std::string> unknownBoxes;
        std::string unsettled;
        bool notSaved = false;
        for (const std::string& box : BoxList()) {
            if (box.rfind("Model saving|", 0) != 0) continue;
            if (box.find("not known") != std::string::npos ||
                box.find("did not answer whether") != std::string::npos) {
                unknownBoxes.push_back(box);
                unsettled = box;
                continue;
            }
            if (box.find("The unit answered again") != std::string::npos ||
                box.rfind("Model saving|Model " + saved + " saved", 0) == 0)
                unsettled.clear();
            notSaved |= box.find("Could not save model") != std::string::npos &&
                        box.find("stored as " + saved + ".") == std::string::npos;
        }
        const bool mayNotKnow = ServerLeftGone();
        // A server stopped inside the save and continued (not killed and
        // started again) well within the command's reply bound answers it
        // then: a client that says the unit did not answer lost an answer
        // that was sent, or none was sent.
        for (const ServerDown& down : m_serverDown)
            if (m_cell.event == Event::kServerStopAndContinue && down.insideCommand &&
                down.until - down.from < kCommandReplyBound - 2.0 && !unknownBoxes.empty()) {
                Fail(
                    "database: the client said the unit did not answer, though its server went "
                    "on " +
                    Fixed(down.until - down.from) +
                    " s after it stopped, within the command's reply bound: " +
                    unknownBoxes.front());
                break;
            }
        if (!unsettled.empty() && !mayNotKnow)
            Fail("database: the client said it does not know what the unit did with model " +
                 saved +
                 ", and did not tell what the unit holds once the server came back: " + unsettled);
        const auto notKnown = [&](const std::string& name) {
            return mayNotKnow && std::any_of(unknownBoxes.begin(), unknownBoxes.end(),
                                             [&](const std::string& box) {
                                                 return box.find(name) != std::string::npos;
                                             });
        };
        for (const auto& [uuid, name] : after) {
            if (m_modelsBefore.count(uuid) != 0) continue;
            if (!confirmed) {
                Fail("database: model " + name + " stored, which the user did not confirm");
            } else if (speaks && notSaved && name == saved) {
                Fail("database: the client said model " + name +
                     " was not saved, but the database holds it");
            } else if (speaks && !saidSaved(name) && placed.count(name) == 0 && !notKnown(name) &&
                       !(ServerLeftGone() && saidUnconfirmed(name))) {
                Fail("database: model " + name +
                     " is stored, but the client did not say it was saved");
            }
        }
        for (const std::string& name : {std::string(kFreeName), std::string(kTakenName)}) {
            if (!saidSaved(name)) continue;
            bool fresh = false;
            for (const auto& [uuid, stored] : after)
                fresh |= stored == name && m_modelsBefore.count(uuid) == 0;
            if (!fresh)
                Fail("database: the client said model " + name +
                     " saved, but the database holds no new model of that name");
        }
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
        m_databaseSummary = "models after the cell: " + list + "\n";
        CheckSavedModels(words);
    }

    // A trained model the client called saved is stored as it was trained
    // and chosen: with the ID the user chose (the Save Model window's, which
    // the cells leave at kChosenModelId) and the geometry the unit learnt.
    // That geometry is the distance table the trainer measured and stores
    // beside the points, on its distances between markers
    // (PointOffItsTable), whatever the model's size: points the unit learnt
    // from no marker leave those as they are. A model with no more points
    // than the scene has markers is also
    // judged against the scene: each point one of a target's markers, its
    // distances to that target's other markers kept (PointOffTheMarkers).
    void CheckSavedModels(const std::string& words) {
        if (!Trains(m_cell.moment)) return;
        for (const DeviceModel& model : zavtest::ReadStoredModels(m_home.folder() + "/models.db")) {
            if (m_modelsBefore.count(model.uuid) != 0 ||
                words.find("Model " + model.name + " saved") == std::string::npos)
                continue;
            const TableOff off = PointOffItsTable(model);
            m_databaseSummary += "saved " + model.name + ": ID " + std::to_string(model.id) + ", " +
                                 std::to_string(model.points.size()) + " points, " +
                                 std::to_string(off.edges) +
                                 " measured distances between markers, the points' farthest "
                                 "from them " +
                                 Fixed(off.by * 1000.0) + " mm\n";
            if (model.id != kChosenModelId)
                Fail("database: model " + model.name + " is stored with ID " +
                     std::to_string(model.id) + ", the user chose " +
                     std::to_string(kChosenModelId));
            if (off.edges == 0)
                Fail("database: model " + model.name + " is stored with " +
                     std::to_string(model.points.size()) +
                     " points and no distance the trainer measured between two markers");
            else if (off.by > kTableTolerance)
                Fail("database: points " + std::to_string(off.point) + " and " +
                     std::to_string(off.partner) + " of model " + model.name + " lie " +
                     Fixed(off.distance * 1000.0) + " mm apart, where the trainer measured " +
                     Fixed(off.measured * 1000.0) + " mm");
            const int stray = PointOffTheMarkers(model.points);
            if (stray >= 0)
                Fail("database: point " + std::to_string(stray) + " of model " + model.name +
                     " is no marker of a trained target (its distances to the others are not "
                     "a target's)");
        }
    }

    // The stored points against the distance table stored with them (one
    // row per point, in the points' order; -1 where the trainer measured no
    // distance), on the distances the trainer measured between two markers
    // of one target: between two points whose rows hold a scene target's
    // distances from two of its markers to all the others, at those two
    // markers' distance (the order of neither matters). The
    // trainer also keeps distances between points that do not move
    // together (two targets' markers, points it learnt from no marker),
    // whose mean lies apart from where the points settled; those say
    // nothing of a point moved. Gives the pair whose distance lies farthest
    // from its measured one, and how many distances were judged.
    struct TableOff {
        std::size_t edges = 0;
        double by = 0.0;
        int point = -1;
        int partner = -1;
        double distance = 0.0;
        double measured = 0.0;
    };
    static TableOff PointOffItsTable(const DeviceModel& model) {
        TableOff off;
        const int n = static_cast<int>(model.points.size());
        if (!model.HasConsistentTable()) {
            // A table of other rows than points: every point is off it.
            off.edges = 1;
            off.by = std::numeric_limits<double>::infinity();
            return off;
        }
        const std::vector<stillscene::StillTarget> targets = stillscene::Scene();
        const auto near = [](double a, double b) { return std::abs(a - b) <= kGeometryTolerance; };
        // Each point as marker m of target t when its row holds t's
        // distances from m to each of t's other markers.
        std::vector<std::pair<int, int>> marker(static_cast<std::size_t>(n), {-1, -1});
        for (int i = 0; i < n; ++i)
            for (std::size_t t = 0; t < targets.size() && marker[i].first < 0; ++t)
                for (std::size_t m = 0; m < targets[t].markers.size() && marker[i].first < 0; ++m) {
                    bool all = true;
                    for (std::size_t o = 0; o < targets[t].markers.size() && all; ++o) {
                        if (o == m) continue;
                        const double want =
                            PointDistance(targets[t].markers[m], targets[t].markers[o]);
                        bool found = false;
                        for (int j = 0; j < n && !found; ++j)
                            found = j != i && model.matrix(i, j) >= 0.0 &&
                                    near(model.matrix(i, j), want);
                        all = found;
                    }
                    if (all) marker[i] = {static_cast<int>(t), static_cast<int>(m)};
                }
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const double measured = model.matrix(i, j);
                const auto [t, m] = marker[i];
                const auto [u, k] = marker[j];
                if (measured < 0.0 || t < 0 || t != u || m == k ||
                    !near(measured, PointDistance(targets[t].markers[m], targets[t].markers[k])))
                    continue;
                ++off.edges;
                const double distance = PointDistance(model.points[i], model.points[j]);
                if (std::abs(distance - measured) <= off.by) continue;
                off = {off.edges, std::abs(distance - measured), i, j, distance, measured};
            }
        return off;
    }

    static double PointDistance(const TVector<float>& a, const TVector<float>& b) {
        const double x = a.x - b.x;
        const double y = a.y - b.y;
        const double z = a.z - b.z;
        return std::sqrt(x * x + y * y + z * z);
    }

    // The first point of `points` that is none of the scene's markers: a
    // point is marker m of a target when, for each of that target's other
    // markers, some other point lies at the distance the markers have; -1
    // when every point is one, or when there are more points than markers.
    static int PointOffTheMarkers(const std::vector<TVector<float>>& points) {
        const auto distance = PointDistance;
        const std::vector<stillscene::StillTarget> targets = stillscene::Scene();
        std::size_t markers = 0;
        for (const stillscene::StillTarget& target : targets) markers += target.markers.size();
        if (points.size() > markers) return -1;
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::size_t best = 0;
            std::size_t partners = 0;
            for (const stillscene::StillTarget& target : targets)
                for (std::size_t m = 0; m < target.markers.size(); ++m) {
                    std::size_t kept = 0;
                    for (std::size_t o = 0; o < target.markers.size(); ++o) {
                        if (o == m) continue;
                        const double want = distance(target.markers[m], target.markers[o]);
                        bool found = false;
                        for (std::size_t j = 0; j < points.size() && !found; ++j)
                            found = j != i && std::abs(distance(points[i], points[j]) - want) <=
                                                  kTableTolerance;
                        kept += found ? 1 : 0;
                    }
                    if (kept > best) {
                        best = kept;
                        partners = target.markers.size() - 1;
                    }
                }
            if (best < partners || partners == 0) return static_cast<int>(i);
        }
        return -1;
    }

    // The Edit page's "Save changes" (the first model renamed by a letter)
    // against the database: the model holds either its former name or the
    // saved one, and the client's last word about the save agrees with it (a
    // save called done is there, one called failed is not, and a save the
    // unit made is never called not saved). Where the server went on, the
    // client must have said what the unit holds; only a server that stays
    // stopped may leave the save unsettled (CheckModelDatabase judges that
    // its "did not answer whether" is then the last word).
    void CheckEditSave(const std::map<std::string, std::string>& after) {
        std::string uuid;
        for (const auto& [id, name] : m_modelsBefore)
            if (name == kTakenName) uuid = id;
        const auto now = after.find(uuid);
        const bool changed = now != after.end() && now->second == kEditedName;
        const bool kept = now != after.end() && now->second == kTakenName;
        if (!changed && !kept) {
            Fail(std::string("database: model ") + kTakenName + " is " +
                 (now == after.end() ? std::string("gone") : "now " + now->second) +
                 " after the Edit page's save of " + kEditedName);
            return;
        }
        if (m_clientGone) return;
        std::string last;
        for (const std::string& box : BoxList())
            if (box.rfind("Model saving|", 0) == 0 && box.find(kEditedName) != std::string::npos)
                last = box;
        const bool saidSaved = last.rfind("Model saving|Model " + kEditedName + " saved", 0) == 0;
        const bool saidFailed = last.find("Could not save") != std::string::npos;
        const std::string held = changed ? kEditedName : kTakenName;
        if ((changed && saidFailed) || (kept && saidSaved))
            Fail("database: the Edit page's save left the model as " + held +
                 ", but the client's last word of it was: " + last);
        if (changed && Output().find("not saved: the changes to model") != std::string::npos)
            Fail("database: the Edit page's save left the model as " + held +
                 ", but the quit named its changes as not saved");
        if (last.empty() && !ServerLeftGone())
            Fail("database: the Edit page's save left the model as " + held +
                 ", and the client said nothing of the save once its server went on");
    }

    // The client's own quit starts no reconnect and says nothing was lost.
    // A first interrupt that asked (work to lose) left the client up with
    // its question open, where it may lose its unit like any time: the quit
    // is then the second interrupt.
    void CheckOwnQuit() {
        if (!m_quitAsked || LostWhileAsking()) return;
        const bool asked = OutputAfterQuit().find(kAskedLine) != std::string::npos;
        const std::size_t quit =
            asked && m_secondInterrupt ? m_outputAtSecondInterrupt : m_outputAtQuit;
        const std::string after = Output().substr(std::min(quit, Output().size()));
        for (const char* text : {"Reconnecting", "was lost"})
            if (after.find(text) != std::string::npos)
                Fail(std::string("after its own quit the client printed \"") + text + "\"");
    }

    // With work to lose, a quit says what it drops: an interrupt asks first
    // (and the second one quits), SIGTERM and SIGHUP quit at once. Nothing
    // is stored that the user did not confirm: at the question whether to
    // overwrite, during the training and with the Edit page's changes
    // unsaved, no save at all (the Edit page's cells that click "Save
    // changes" asked for theirs: CheckModelDatabase judges it).
    void CheckUnsavedWorkQuit() {
        if (!HasUnsavedWork(m_cell.moment)) return;
        const std::string boxes = Boxes();
        if ((m_cell.moment == Moment::kTraining || m_cell.moment == Moment::kOverwriteQuestion ||
             (m_cell.moment == Moment::kEditChanged && !SavesOnEditPage())) &&
            boxes.find("Model saving|Model ") != std::string::npos)
            Fail("a model was saved that the user did not confirm");
        if (!m_quitAsked || m_clientGone) return;
        const std::string after = OutputAfterQuit();
        const bool asked = after.find(kAskedLine) != std::string::npos;
        // Unsaved work named as not saved, a change the unit took without
        // answering as not confirmed: the Edit page's save, and a trained
        // model's save or an overwrite's step the server took (its model
        // is the unit's until the unit answers; the training may have
        // stopped by itself before the quit, its trainer having lost the
        // moving target, so that nothing else is left).
        const bool savesTrained = m_cell.moment == Moment::kSave ||
                                  m_cell.moment == Moment::kSaveAnswer ||
                                  m_cell.moment == Moment::kOverwrite;
        const bool forced = after.find(kForcedLine) != std::string::npos ||
                            ((SavesOnEditPage() || savesTrained) &&
                             after.find(kForcedUnconfirmedLine) != std::string::npos);
        const bool terminated = m_cell.event == Event::kTerminate || m_cell.event == Event::kHangUp;
        if (terminated && asked) Fail("SIGTERM or SIGHUP asked instead of quitting");
        // Asked once at most, and the second interrupt ended the client
        // (EndClient holds it to the quit bound), the server gone or not.
        if (Count(after, kAskedLine) > 1) Fail("the client asked more than once at its quit");
        if (asked && !m_secondInterrupt && !LostWhileAsking())
            Fail("the client asked, and no second interrupt came");
        const bool quitEvent = terminated || m_cell.event == Event::kInterrupt ||
                               m_cell.event == Event::kInterruptTwice;
        // Inside the overwrite the server took a rename and answers only
        // after the client's end: the quit names that change as not
        // confirmed, also once the unit is lost (the rename is the unit's
        // whatever the connection does).
        if (m_cell.moment == Moment::kOverwrite && quitEvent &&
            after.find(kUnconfirmedLine) == std::string::npos)
            Fail("the quit did not name the rename the unit took without answering");
        // A unit the client said it lost before the quit was forced (by the
        // first interrupt, or by the second after the question) took its
        // work with it: there may be nothing left to name. Otherwise the
        // work is the client's until it ends (a server stopped inside a
        // command included), and the quit names it.
        if (LossSaidBefore(m_secondInterrupt ? m_outputAtSecondInterrupt : m_outputAtQuit) ||
            LostWhileAsking())
            return;
        if (asked && !forced)
            Fail("the quit after the question did not name what was not saved or not confirmed");
        if (quitEvent && !forced) Fail("the quit did not name the work it did not save");
        if (quitEvent && !terminated && !asked) Fail("the interrupt did not ask with work to lose");
    }

    // Whether the unit was lost for real while the first interrupt's question
    // was open: the server had stopped or gone before the quit, for good,
    // and the client said the loss before any second interrupt. The loss
    // ends the quit the interrupt asked for (the question was about a wait
    // on that unit, and no second interrupt is needed); its words are the
    // loss's, not the quit's.
    bool LostWhileAsking() const {
        if (!m_quitAsked || m_secondInterrupt || !ServerLeftGone()) return false;
        const std::string after = OutputAfterQuit();
        return after.find(kAskedLine) != std::string::npos &&
               (after.find("was lost") != std::string::npos ||
                after.find("the connection is lost") != std::string::npos);
    }

    // Whether the client's output up to `size` says that it lost the unit.
    bool LossSaidBefore(std::size_t size) const {
        const std::string said = Output().substr(0, size);
        return said.find("was lost") != std::string::npos ||
               said.find("the connection is lost") != std::string::npos;
    }

    // Boxes after a server's end name the connection; a quit of the
    // client's own shows none.
    void CheckBoxes() {
        for (const std::string& box : BoxList()) {
            if (box.empty() || MomentsOwnBox(box)) continue;
            // The track log's close at the quit says that its file is whole.
            if (m_logStarted && box.rfind("File saved|", 0) == 0) continue;
            if (!KillsOrStopsServer(m_cell.event) && m_cell.moment != Moment::kModal &&
                !ServerStoppedAtMoment()) {
                Fail("a box without a server fault: " + box);
                continue;
            }
            // The text, not the title ("Connection error" names nothing).
            std::string lower = box.substr(box.find('|') + 1);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            const bool named = lower.find("connect") != std::string::npos ||
                               lower.find("answer") != std::string::npos ||
                               lower.find("lost") != std::string::npos ||
                               lower.find("reach") != std::string::npos;
            if (!named) Fail("a box that does not name the lost server: " + box);
        }
    }

    // The boxes of the log, each "title|text"; a line without "|" goes on
    // the box before it (a text of several lines).
    std::vector<std::string> BoxList() const {
        std::vector<std::string> boxes;
        const std::string log = Boxes();
        std::size_t line = 0;
        while (line < log.size()) {
            const std::size_t end = std::min(log.find('\n', line), log.size());
            const std::string text = log.substr(line, end - line);
            line = end + 1;
            if (text.find('|') == std::string::npos && !boxes.empty())
                boxes.back() += "\n" + text;
            else
                boxes.push_back(text);
        }
        return boxes;
    }

    // The questions and confirmations a training and a save show by
    // themselves, and what the trainer says of the moving targets it learns
    // (it may lose their points between frames).
    bool MomentsOwnBox(const std::string& box) const {
        if (!HasUnsavedWork(m_cell.moment)) return false;
        if (Trains(m_cell.moment) && box.rfind("Trainer message|", 0) == 0) return true;
        for (const char* own :
             {"Training|Are you sure you want to abort training?",
              "Model saving|Device model named ", "Model saving|Save device model?",
              "Model saving|Model ", "Model saving|Save changes to model ",
              "Registration|Are you sure you want to abort registration?",
              "Registration|Registration data has been recorded",
              // The question of a first interrupt while a unit command
              // waits, and the Register Origin window's own.
              "Waiting for the unit|The unit has not answered yet.",
              "Register Origin|Not saved yet: "})
            if (box.rfind(own, 0) == 0) return true;
        return false;
    }

    const Cell& m_cell;
    const Clock::time_point m_start = Clock::now();
    zavtest::ShmNames m_names;
    zavtest::ZavServerHome m_home;
    OutputWatcher m_watcher;
    std::optional<zavtest::ZavServerProcess> m_server;
    std::optional<zavtest::ClientProcess> m_client;
    std::unique_ptr<EndWatch> m_clientEnd;  // declared after: it goes first
    std::optional<zavtest::ClientProcess> m_second;
    std::optional<LockHoldingReader> m_reader;
    std::unique_ptr<BlockHolder> m_holder;
    // Seconds since the start at which the server died or stopped, the
    // client was asked to quit, the client was killed.
    std::optional<double> m_sourceGone;
    // When the server was down: from, until (1e18 while it still is), and
    // whether it stopped inside a command the client took.
    struct ServerDown {
        double from;
        double until;
        bool insideCommand;
    };
    std::vector<ServerDown> m_serverDown;
    std::optional<double> m_quitAsked;
    std::optional<double> m_clientGone;
    // A client stopped by the cell (SIGSTOP) answers no probe; when.
    bool m_clientStopped = false;
    std::optional<double> m_clientStoppedAt;
    // When the second interrupt went (its quit bound counts from there).
    std::optional<double> m_secondInterrupt;
    // The client asks whether to quit with work to lose: its main loop still
    // answers.
    bool m_asking = false;
    // Seconds since the start after which the DTrack lines come from a
    // second client (the first has ended).
    std::optional<double> m_secondSends;
    std::size_t m_outputAtQuit = 0;
    std::size_t m_outputAtSecondInterrupt = 0;
    SceneTruth m_truth;
    int m_vrpnPort = 0;
    // When each server was started, and when the event came.
    std::vector<double> m_serverStarts;
    std::optional<double> m_eventAt;
    std::string m_outputSummary;
    // Each stamped output's last pose's time in the scene (its first
    // client's), by the output's name.
    std::map<std::string, double> m_lastStamped;
    std::map<std::string, std::string> m_modelsBefore;  // uuid -> name
    std::string m_databaseSummary;
    int m_boxesAnswered = 0;
    std::string m_earlierServerLog;
    // An end the cell did not ask for: when, and its exit status.
    std::optional<double> m_unaskedEnd;
    int m_unaskedExit = -1;
    // When a client was started over a killed one's leftovers; when the
    // quit was seen inside its last step.
    std::optional<double> m_restartedAt;
    std::optional<double> m_quitSeenAt;
    // A look at the main loop: when, its answer (-1: no window), and the
    // share of it the main thread was busy.
    struct Look {
        double at;
        double answer;
        double busy;
    };
    // For the logs: each probe's time and answer (-1: no window to probe),
    // and how long each quit took.
    std::mutex m_logMutex;
    std::vector<Look> m_probeLog;
    std::vector<double> m_quitDurations;
    bool m_expectTracking = false;
    bool m_logStarted = false;
    bool m_windowMoved = false;
    std::string m_settingsGiven;      // the settings file the cell wrote
    std::string m_settingsText;       // the file after the end, when it failed
    std::string m_secondProcessText;  // what a second client process said
    std::optional<double> m_faultArmedAt;
    double m_logStartedAt = 0.0;
    std::size_t m_trainerMessages = 0;  // the trainer's boxes closed
    std::vector<Look> m_slowLooks;
    std::optional<double> m_firstAnswer;
    std::vector<double> m_inputs;  // when the cell clicked or typed
    int m_probesTried = 0;
    int m_probesMade = 0;
    std::vector<std::string> m_failures;
};

bool WholeMatrix() {
    const char* all = std::getenv("ZAV_FAULT_MATRIX");
    return all != nullptr && std::string(all) == "all";
}

class FaultMatrixTest : public testing::TestWithParam<Cell> {};

TEST_P(FaultMatrixTest, InvariantsHold) {
    const Cell& cell = GetParam();
    if (!cell.quick && !WholeMatrix()) GTEST_SKIP() << "the whole matrix: ZAV_FAULT_MATRIX=all";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    std::vector<std::string> failures;
    std::string logs;
    {
        CellRun run(cell);
        failures = run.Run();
        // ZAV_FAULT_MATRIX_LOGS=1 shows a passing cell's logs as well.
        const char* always = std::getenv("ZAV_FAULT_MATRIX_LOGS");
        if (!failures.empty() || (always != nullptr && std::string(always) == "1"))
            logs = run.Logs();
    }
    std::string summary;
    for (const std::string& failure : failures) summary += (summary.empty() ? "" : "; ") + failure;
    if (cell.awaits != nullptr && !failures.empty())
        summary += std::string(" [awaits: ") + cell.awaits + "]";
    std::printf("matrix|%s|%s|%s\n", cell.name, failures.empty() ? "PASS" : "FAIL",
                summary.c_str());
    std::fflush(stdout);
    EXPECT_TRUE(failures.empty()) << summary << "\n" << logs;
    if (failures.empty() && !logs.empty()) std::printf("%s", logs.c_str());
}

// The main loop's probe sees a client that cannot answer: the same client
// answers while it runs and does not while it is stopped.
TEST(FaultMatrixProbeTest, StoppedClientDoesNotAnswer) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::WriteStillScene(home);
    WriteClientSettings(home, 9);  // the discard port: nobody listens
    zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
    {
        zavtest::ZavServerProcess server(home, names.suffix());
        zavtest::ClientProcess client(home.home(), names.suffix(), BlockKey(), SemaphoreKey());
        ASSERT_TRUE(shelltest::WaitForWindowByTitle("ZAV", 90.0)) << client.Output();
        // The first look may come while the start-up still draws.
        ASSERT_TRUE(zavtest::PollUntil(
            [] {
                const auto answer = shelltest::MainLoopAnswerTime("ZAV", 3 * kLoopAnswerBound);
                return answer && *answer <= kLoopAnswerBound;
            },
            30.0));
        client.Signal(SIGSTOP);
        const auto stopped = shelltest::MainLoopAnswerTime("ZAV", 2 * kLoopAnswerBound);
        client.Signal(SIGCONT);
        ASSERT_TRUE(stopped.has_value());
        EXPECT_GE(*stopped, 2 * kLoopAnswerBound);
        client.Interrupt();
        EXPECT_EQ(client.Wait(kQuitBound * 3), 0) << client.Output();
    }
    zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, testing::ValuesIn(kCells),
                         [](const testing::TestParamInfo<Cell>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
