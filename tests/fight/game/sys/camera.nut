// Follows the camera's player from behind and above, looking at the middle
// of the two fighters.
local me = cameraGetPlayerId();
cameraSetPerspective(50.0, 4.0 / 3.0, 0.1, 200.0);

function work() {
    while (true) {
        local p = playerGetPos(me);
        local q = playerGetPos(1 - me);
        local middle = Vec3((p.x + q.x) * 0.5, 1.0, (p.z + q.z) * 0.5);
        cameraSetView(Vec3(p.x * 1.5, 4.0, p.z * 1.5 + 6.0), middle, Vec3(0, 1, 0));
        suspend();
    }
}
