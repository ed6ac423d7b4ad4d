// A brain that keeps its distance: backs away when near, walks in when far,
// taps fire in short bursts, steps aside from the nearest opposing bullet
// and asks for time stops (one of them in the same frame as the other
// brain, whose player then wins). No random numbers (see the hunter).
local me = brainGetPlayerId();
local other = 1 - me;
local level = brainGetLevel();
local frame = 0;
local stops = [1500, 2100];

function work() {
    while (true) {
        frame++;
        local p = playerGetPos(me);
        local q = playerGetPos(other);
        local dx = q.x - p.x;
        local dz = q.z - p.z;
        local distance = mathSqrt(dx * dx + dz * dz);
        if (distance < 3.0)
            ctrlSetValue(1, 1.0);
        else if (distance > 6.0)
            ctrlSetValue(0, 0.8);
        if ((frame % (31 - level)) < 2)
            ctrlSetValue(2, 1.0);
        local report = bulletGetReport(me);
        for (local k = 0; k < report.count; k++)
            if (report.data[4 * k + 3] < 1.5 && report.data[4 * k + 2] > 0.0)
                ctrlSetValue(5, 1.0);
        if (distance < 1.5 && (frame % 17) == 0)
            ctrlSetValue(4, 1.0);
        foreach (at in stops)
            if (frame == at)
                ctrlSetValue(3, 1.0);
        suspend();
    }
}
