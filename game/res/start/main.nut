// start/main: the title scene, the first engine of the game. It shows a
// scene script of the scene engine: a menu drawn with sprites (an image from
// the archive and texts drawn with a glyph font into dynamic images), music
// with an intro and a loop, sounds from the scene's group file "seList",
// the input-mapping script, and how a scene names the next engine: a fight
// (globalPrepareNextKwEngine, built in start/fights) or nothing, which ends
// the game with exit code 0.
//
// Keys: up and down move the cursor; punch (Z) or start (Enter) selects.

sysRun("fights");   // fightTable() and the global parameter numbers

// Input: the game's own mapping of keyboard and pads to the button matrix.
inputCustomize("sys/input");

const kUp = 0;
const kDown = 1;
const kPunch = 4;
const kStart = 9;

// Menu entries: the text and the mode handed to fightTable.
items <- [
    {text = "Player vs Computer", mode = "versus"},
    {text = "Computer vs Computer", mode = "demo"},
    {text = "Two machines", mode = "network"},
    {text = "Replay of the last fight", mode = "replay"},
    {text = "Quit", mode = "quit"},
];

// A test run puts "start/autotest.cnut" beside the program: a table
// {plan = [mode, ...], titleFrames = n}. Each time the title starts it takes
// the next mode of the plan after n frames, as if it had been selected.
autotest <- sysRun("autotest");

screen <- spriteCreateRenderer(640, 480, 4);
back <- spriteCreateImage("back");
cursorImage <- spriteCreateImage("cursor");
bigFont <- spriteCreateFont(48);
font <- spriteCreateFont(24);
smallFont <- spriteCreateFont(16);

// A text drawn once into an image of its own, shown by one rect.
function textRect(text, fontHandle, width, height, x, y, level) {
    local image = spriteCreateDynamicImage(width, height);
    local size = spriteDrawImageText(image, fontHandle, text);
    return spriteCreateRect(screen, image, {level = level, drawX = x, drawY = y,
                                           mapWidth = size.width, mapHeight = size.height});
}

spriteCreateRect(screen, back, {drawWidth = 640, drawHeight = 480});
title <- textRect("QUORVANE", bigFont, 512, 64, 320, 96, 1);
spriteSetRectPivotPos(title, spriteGetRectDrawWidth(title) / 2, 0);
spriteSetRectColor(title, 1.0, 0.85, 0.3);
lines <- [];
foreach (i, item in items)
    lines.append(textRect(item.text, font, 512, 32, 200, 220 + i * 40, 1));
cursor <- spriteCreateRect(screen, cursorImage, {level = 2, pivotX = 16, pivotY = 16, drawX = 176, drawY = 234});
hint <- textRect("Up/Down: choose    Z or Enter: select", smallFont, 512, 24, 320, 440, 1);
spriteSetRectPivotPos(hint, spriteGetRectDrawWidth(hint) / 2, 0);
spriteSetRectAlpha(hint, 0.7);
message <- null;

selected <- 0;
function showCursor() {
    foreach (i, line in lines) {
        if (i == selected)
            spriteSetRectColor(line, 1.0, 1.0, 1.0);
        else
            spriteSetRectColor(line, 0.55, 0.6, 0.7);
    }
    spriteSetRectDrawY(cursor, 234 + selected * 40);
}
showCursor();

function init() {
    bgmPlay("title_intro", "title_loop", true);
}

// A press on any existing controller (in a two-machine game slots 0 and 1
// are the two machines' players).
function pressed(button) {
    for (local slot = 0; slot < 2; slot++)
        if (ctrlIsExist(slot) && ctrlGetEvent(slot, button))
            return true;
    return false;
}

function say(text) {
    if (message != null)
        spriteDestroyRect(message);
    message <- textRect(text, smallFont, 512, 24, 320, 410, 3);
    spriteSetRectPivotPos(message, spriteGetRectDrawWidth(message) / 2, 0);
    spriteSetRectColor(message, 1.0, 0.5, 0.4);
}

// Names the next engine for a mode; false when the mode cannot start here.
function choose(mode) {
    if (mode == "quit")
        return true;    // no next engine: the game ends with exit code 0
    if (mode == "network" && !globalIsNetSync()) {
        say("Two machines: start the game with tools/lounge");
        return false;
    }
    // (A test run may replay a file that another program wrote.)
    if (mode == "replay" && autotest == null && globalGetIntegerParameterValue(kParamReplaySaved) == 0) {
        say("No fight has been saved yet");
        return false;
    }
    globalPrepareNextKwEngine(fightTable(mode, autotest));
    return true;
}

function work() {
    local frames = 0;
    local mode = null;
    while (mode == null) {
        frames++;
        if (autotest != null) {
            if (frames >= autotest.titleFrames) {
                local step = globalGetIntegerParameterValue(kParamTestStep);
                globalSetIntegerParameterValue(kParamTestStep, step + 1);
                mode = step < autotest.plan.len() ? autotest.plan[step] : "quit";
                selected = 0;
                foreach (i, item in items)
                    if (item.mode == mode)
                        selected = i;
                showCursor();
                if (!choose(mode))
                    mode = "quit";
            }
        } else if (pressed(kUp) || pressed(kDown)) {
            selected = (selected + (pressed(kUp) ? items.len() - 1 : 1)) % items.len();
            enginePlaySe(0);
            showCursor();
        } else if (pressed(kPunch) || pressed(kStart)) {
            if (choose(items[selected].mode))
                mode = items[selected].mode;
            enginePlaySe(1);
        }
        suspend();
    }
    // Let the selection sound play and the music fade before the next engine.
    bgmFadeout(20);
    for (local i = 0; i < 20; i++)
        suspend();
    engineRequestExit();
}
