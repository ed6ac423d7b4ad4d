// The game's first scene: names the fight at once. The test gives the
// game's folder in the pack as global text 0 and the replay mode as global
// integer 2 (0 none, 1 save to "fight.rep", 2 play "fight.rep" back).
local game = globalGetStringParameterValue(0);
local mode = globalGetIntegerParameterValue(2);
local replay = game + "fight.rep";

globalPrepareNextKwEngine({
    system = game + "sys",
    se = game + "se",
    stage = game + "stage/arena",
    players = [game + "chr/alpha", game + "chr/beta"],
    controllers = [
        {brain = game + "brain/hunter", brainLevel = 3},
        {brain = game + "brain/dancer", brainLevel = 5}
    ],
    drawTargets = [true, true],
    inputHistorySave = mode == 1 ? replay : "",
    inputHistoryReplay = mode == 2 ? replay : ""
});
