// fight/system/camera: the camera of a drawn view. It shows a scripted
// camera: every frame it looks at the point between the two fighters from
// the side, backing off as they part, a little behind the view's own
// player. It also writes both fighters' positions into their parameters
// 3 to 5 (game units), which the system script folds into its frame hash.
cameraSetPerspective(45.0, 4.0 / 3.0, 0.1, 100.0);

function work() {
    local me = cameraGetPlayerId();
    while (true) {
        local a = playerGetPos(0);
        local b = playerGetPos(1);
        foreach (p, pos in [a, b]) {
            playerSetParameterValue(p, 3, (pos.x * 1024).tointeger());
            playerSetParameterValue(p, 4, (pos.y * 1024).tointeger());
            playerSetParameterValue(p, 5, (pos.z * 1024).tointeger());
        }
        local mx = (a.x + b.x) * 0.5;
        local mz = (a.z + b.z) * 0.5;
        local dx = b.x - a.x;
        local dz = b.z - a.z;
        local d = mathSqrt(dx * dx + dz * dz);
        if (d < 0.001) {
            dx = 0.0;
            dz = 1.0;
            d = 1.0;
        }
        // The side of the line between the fighters, turned towards the
        // view's player so that it stays nearer the camera.
        local sx = -dz / d;
        local sz = dx / d;
        if (me == 1) {
            sx = -sx;
            sz = -sz;
        }
        local back = 3.5 + d * 0.6;
        local own = me == 0 ? a : b;
        local ex = mx + sx * back + (own.x - mx) * 0.3;
        local ez = mz + sz * back + (own.z - mz) * 0.3;
        cameraSetView(Vec3(ex, 1.8 + d * 0.15, ez), Vec3(mx, 1.0, mz), Vec3(0, 1, 0));
        suspend();
    }
}
