// The system guide reads both players' gauges every frame.
local rates = [0.0, 0.0];

function work() {
    while (true) {
        for (local p = 0; p < 2; p++)
            rates[p] = playerGetParameterRate(p, 0) + playerGetParameterValue(p, 1);
        suspend();
    }
}
