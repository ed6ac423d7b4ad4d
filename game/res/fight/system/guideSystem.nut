// fight/system/guideSystem: the system guide, the heads-up display drawn
// over the whole screen. It shows a guide script: two life gauges that
// follow the fighters' life parameters (playerGetParameterRate), the names
// from the fighters' folders, the round timer from system parameter 0 and
// the power points, all sprites of its own sprite manager.
const kLife = 0;
const kPower = 2;

screen <- spriteCreateRenderer(640, 480, 4);
white <- spriteCreateSystemImage("gauge");
font <- spriteCreateFont(20);
bigFont <- spriteCreateFont(32);

function text(string, fontHandle, x, y, level) {
    local image = spriteCreateDynamicImage(256, 48);
    local size = spriteDrawImageText(image, fontHandle, string);
    return spriteCreateRect(screen, image, {level = level, drawX = x, drawY = y,
                                           mapWidth = size.width, mapHeight = size.height});
}

// The last part of a folder name such as "chara/kaz/", in capitals.
function nameOf(player) {
    local folder = playerGetName(player);
    local end = folder.len();
    if (end > 0 && folder.slice(end - 1) == "/")
        end--;
    local start = end;
    while (start > 0 && folder.slice(start - 1, start) != "/")
        start--;
    return folder.slice(start, end).toupper();
}

// Gauge of player 0 on the left growing from the centre outwards, player 1
// mirrored on the right.
const kGaugeWidth = 250;
gauges <- [];
powers <- [];
for (local p = 0; p < 2; p++) {
    local x = p == 0 ? 30 : 360;
    local frame = spriteCreateRect(screen, white, {level = 0, drawX = x - 3, drawY = 17, drawWidth = kGaugeWidth + 6,
                                                   drawHeight = 22});
    spriteSetRectColor(frame, 0.1, 0.1, 0.15);
    local bar = spriteCreateRect(screen, white, {level = 1, drawX = x, drawY = 20, drawWidth = kGaugeWidth,
                                                 drawHeight = 16});
    spriteSetRectColor(bar, 0.95, 0.8, 0.2);
    if (p == 0)
        spriteSetRectDrawReverseX(bar, true);   // drains towards the left edge
    gauges.append(bar);
    local name = text(nameOf(p), font, p == 0 ? 30 : 610, 42, 1);
    if (p == 1)
        spriteSetRectPivotX(name, spriteGetRectDrawWidth(name));
    local power = spriteCreateRect(screen, white, {level = 1, drawX = p == 0 ? 30 : 610, drawY = 68, drawWidth = 0,
                                                   drawHeight = 6});
    spriteSetRectColor(power, 0.3, 0.8, 1.0);
    powers.append(power);
}
timer <- null;
shownSeconds <- -1;

function work() {
    while (true) {
        for (local p = 0; p < 2; p++) {
            local w = (playerGetParameterRate(p, kLife) * kGaugeWidth).tointeger();
            // Player 0's bar is mirrored across the whole screen width, so its
            // left end stays at the gauge's outer edge.
            if (p == 0)
                spriteSetRectDrawPosSize(gauges[p], 640 - 30 - kGaugeWidth, 20, w, 16);
            else
                spriteSetRectDrawWidth(gauges[p], w);
            local power = playerGetParameterValue(p, kPower) * 12;
            spriteSetRectDrawWidth(powers[p], power);
            if (p == 1)
                spriteSetRectPivotX(powers[p], power);
        }
        local seconds = (systemGetParameterValue(0) + 59) / 60;
        if (seconds != shownSeconds) {
            shownSeconds = seconds;
            if (timer != null)
                spriteDestroyRect(timer);
            timer = text((seconds < 10 ? "0" : "") + (seconds < 0 ? 0 : seconds), bigFont, 320, 12, 2);
            spriteSetRectPivotX(timer, spriteGetRectDrawWidth(timer) / 2);
        }
        suspend();
    }
}
