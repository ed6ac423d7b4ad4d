// sys/input: the input-mapping script, loaded by the title with
// inputCustomize("sys/input"). It shows how a game takes over the 4 x 16
// button matrix: every frame it reads the keyboard and the pads and writes
// the rows that the players' controllers read.
//
// Columns (the layout of sys/config): 0 up, 1 down, 2 left, 3 right,
// 4 punch, 5 kick, 6 guard, 7 shot, 8 special, 9 start.
// Rows: the keyboard and pad 0 both drive row 0 (the stronger press wins);
// pad 1 drives row 1. A two-machine game sees only pad 0 here; the lockstep
// carries row 0 of each machine to its side.
const kButtons = 10;

function merge(device, row) {
    if (device < 0)
        return;
    local n = inputGetDeviceButtonCount(device);
    if (n > kButtons)
        n = kButtons;
    for (local b = 0; b < n; b++) {
        local v = inputGetDeviceButtonState(device, b);
        if (v > 0.0)
            inputSetButtonState(row, b, v);
    }
}

function work() {
    while (true) {
        // Pads first, keyboard last: a later write replaces an earlier one,
        // so the keyboard is merged by taking the larger value itself.
        merge(inputGetDevicePad(0), 0);
        merge(inputGetDevicePad(1), 1);
        local keyboard = inputGetDeviceKeyboard();
        if (keyboard >= 0) {
            local pad = inputGetDevicePad(0);
            local n = inputGetDeviceButtonCount(keyboard);
            if (n > kButtons)
                n = kButtons;
            for (local b = 0; b < n; b++) {
                local v = inputGetDeviceButtonState(keyboard, b);
                local p = pad >= 0 && b < inputGetDeviceButtonCount(pad) ? inputGetDeviceButtonState(pad, b) : 0.0;
                inputSetButtonState(0, b, v > p ? v : p);
            }
        }
        suspend();
    }
}
