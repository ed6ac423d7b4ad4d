// A brain that closes in: walks at the other fighter, punches when near,
// fires every 45 frames (held for a while: the homing stream), steps aside
// while an opposing bullet is near, and stops time at set frames. It draws
// no random numbers: a replay runs without it, so it must not consume the
// fight's generator.
local me = brainGetPlayerId();
local other = 1 - me;
local level = brainGetLevel();
local frame = 0;
local stops = [900, 2100];

function work() {
    while (true) {
        frame++;
        local p = playerGetPos(me);
        local q = playerGetDamageTarget(other);
        local dx = q.x - p.x;
        local dz = q.z - p.z;
        local distance = mathSqrt(dx * dx + dz * dz);
        local report = bulletGetReport(me);
        if (distance > 1.6)
            ctrlSetValue(0, 1.0);
        else if (distance < 1.0)
            ctrlSetValue(1, 1.0);
        if (distance < 2.0 && (frame % (20 - level)) == 0)
            ctrlSetValue(4, 1.0);
        local phase = frame % 45;
        if (phase < 10 + level)
            ctrlSetValue(2, 1.0);
        if (report.count > 0 && report.data[3] < 2.5)
            ctrlSetValue(5, 0.7);
        foreach (at in stops)
            if (frame == at)
                ctrlSetValue(3, 1.0);
        suspend();
    }
}
