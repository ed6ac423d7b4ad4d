// start/fights: run by the title (sysRun) for its helpers. It shows the
// prepare table of a fight (globalPrepareNextKwEngine): the folders of the
// system script, sounds, stage and players, who drives each player (a
// device, a computer opponent's brain, or the replay file), which players
// get a view, the replay file every fight writes, and screenshots.

// The sample's global integer parameters (kept in the parameter file).
kParamReplaySaved <- 0;   // 1 once a fight has been saved as a replay
kParamTestStep <- 1;      // next step of a test run's plan
kParamMode <- 2;          // what the running fight is: see kMode*
kParamRoundFrames <- 3;   // length of a round in frames (0: one minute)
kParamHashLog <- 4;       // 1: the system script keeps a hash of every frame
kParamCount <- 5;
kModeVersus <- 0;
kModeDemo <- 1;
kModeNetwork <- 2;
kModeReplay <- 3;
if (globalGetIntegerParameterCount() < kParamCount)
    globalSetIntegerParameterCount(kParamCount);

// Every fight is saved here and the title's replay mode plays it.
kReplayFile <- "//<localappdata>/last.rpy";

function fightTable(mode, autotest) {
    local brain = {brain = "brain/basic", brainLevel = 2};
    local table = {
        system = "fight/system",
        se = "fight/se",
        stage = "stage/dojo",
        players = ["chara/kaz", "chara/rin"],
        drawTargets = [true, false],
    };
    local kind = kModeDemo;
    if (mode == "versus") {
        kind = kModeVersus;
        table.controllers <- [{device = true}, brain];
    } else if (mode == "network") {
        // Slots 0 and 1 hold the host's and the joiner's buttons on both
        // machines; each machine views its own player.
        kind = kModeNetwork;
        table.controllers <- [{device = true}, {device = true}];
        table.drawTargets = [globalGetNetSyncId() == 0, globalGetNetSyncId() == 1];
    } else if (mode == "replay") {
        // The file gives every player's buttons; the table must otherwise be
        // the one of the saved fight.
        kind = kModeReplay;
        table.controllers <- [brain, {brain = "brain/basic", brainLevel = 1}];
        table.inputHistoryReplay <- kReplayFile;
    } else {
        table.controllers <- [brain, {brain = "brain/basic", brainLevel = 1}];
    }
    if (mode != "replay")
        table.inputHistorySave <- kReplayFile;
    globalSetIntegerParameterValue(kParamRoundFrames, 0);
    globalSetIntegerParameterValue(kParamHashLog, 0);
    if (autotest != null) {
        // A test run: screenshots, a shorter round and the frame hashes.
        if ("drawSave" in autotest) {
            table.drawSave <- autotest.drawSave + mode;
            table.drawSaveSpan <- autotest.drawSaveSpan;
        }
        if ("roundFrames" in autotest)
            globalSetIntegerParameterValue(kParamRoundFrames, autotest.roundFrames);
        globalSetIntegerParameterValue(kParamHashLog, 1);
        // Nobody presses keys in a test run: on two machines the computer
        // opponents play both sides on both, in lockstep like the keys.
        if (mode == "network")
            table.controllers <- [brain, {brain = "brain/basic", brainLevel = 1}];
    }
    globalSetIntegerParameterValue(kParamMode, kind);
    return table;
}
