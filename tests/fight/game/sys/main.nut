// The rules of the fixture fight. Global integers from the test set it up:
// 0 the number of frames before the fight ends (3200 when absent), 1 the
// bench flag (players keep their whole bullet pools in flight).
//
// Player parameters: 0 life, 1 power (scoretips add to it), 2 hits taken
// (unranged), 3 shots fired (unranged).
// System parameters: 0 frame number, 1 a random draw of this frame, 2 the
// bench flag, 3 the number of frames with the task latch off.

playerSetParameterCount(4);
playerSetParameterDefine(0, 1000, 0, 1000, 0);
playerSetParameterDefine(1, 0, 0, 50, 0);
playerSetParameterDefine(2, 0, 0, 0, 0);
playerSetParameterDefine(3, 0, 0, 0, 0);

systemSetParameterCount(4);
systemSetParameterDefine(1, 0, 99, 0);

systemSetScoretipDefineCount(1);
systemDefineScoretip(0, {
    geometryName = "tip", count = 24, notifyPlayers = [1, 1],
    step0 = {span = 8, speed = 0.06, yMin = 0.3, yMax = 0.9},
    step1 = {span = 6},
    step2 = {speed = 0.25}
});

local limit = 3200;
local bench = 0;
if (globalGetIntegerParameterCount() > 2) {
    limit = globalGetIntegerParameterValue(0);
    bench = globalGetIntegerParameterValue(1);
}
systemSetParameterValue(2, bench);

local frame = 0;

function work() {
    systemPlaySe(0);
    while (true) {
        frame++;
        systemSetParameterValue(0, frame);
        systemSetParameterValue(1, commonGetRandomRange(99, 0));
        if (!systemIsTaskEnable())
            systemSetParameterValue(3, systemGetParameterValue(3) + 1);
        // A short pause of every game object (controllers still refresh).
        if (bench == 0 && frame == 700)
            systemSetTaskEnable(false);
        if (frame == 706)
            systemSetTaskEnable(true);
        if (frame >= limit)
            systemRequestExit();
        suspend();
    }
}
