// Runs inside the module before main: the writable folder, the settings file, the sound
// unlock and the quiet hidden page. Threads load this file too, but only the page runs
// preRun.
Module.preRun = Module.preRun || [];
Module.preRun.push(() => {
  // Keys reach SDL only while the canvas has the focus, so the HTML text input keeps its own.
  ENV.SDL_EMSCRIPTEN_KEYBOARD_ELEMENT = "#canvas";
  FS.writeFile("/settings.json", JSON.stringify(Module.peloraSettings || {}));
  FS.mkdirTree("/page-res/config");
  FS.writeFile("/page-res/config/downloadURL.json", JSON.stringify(Module.peloraUpdate || {}));

  // The writable folder lives in IndexedDB: read back before main, written through after
  // every change (a file closed, moved or removed), so a reload or a crash keeps it.
  FS.mkdir("/data");
  FS.mount(IDBFS, {}, "/data");
  addRunDependency("pelora-data");
  FS.syncfs(true, (error) => {
    if (error) console.warn("pelora: the saved data could not be read: " + error);
    removeRunDependency("pelora-data");
  });
  // One write-through at a time; changes made while one runs get one more after it. A
  // file moved away while a pass read the folder fails that pass: the next one saves it.
  let syncing = false;
  let again = false;
  let failures = 0;
  const sync = () => {
    if (syncing) { again = true; return; }
    syncing = true;
    FS.syncfs(false, (error) => {
      syncing = false;
      if (error) {
        failures += 1;
        if (failures > 3) console.warn("pelora: the data could not be saved: " + error);
        again = true;
      } else {
        failures = 0;
      }
      if (again) { again = false; setTimeout(sync, failures ? 100 : 0); }
    });
  };
  const inData = (path) => typeof path === "string" && path.startsWith("/data/");
  const wrap = (name, touches) => {
    const original = FS[name];
    FS[name] = function () {
      const result = original.apply(this, arguments);
      if (touches(arguments)) sync();
      return result;
    };
  };
  wrap("close", (a) => a[0] && inData(a[0].path) && (a[0].flags & 3) !== 0);
  wrap("rename", (a) => inData(a[0]) || inData(a[1]));
  wrap("unlink", (a) => inData(a[0]));
  wrap("rmdir", (a) => inData(a[0]));
  Module.FS = FS;

  // Browsers keep sound off until the player touches the page.
  const unlock = () => {
    const context = Module.SDL2 && Module.SDL2.audioContext;
    if (context && context.state === "suspended") context.resume();
  };
  for (const kind of ["touchend", "pointerup", "keydown"]) {
    document.addEventListener(kind, unlock, { capture: true, passive: true });
  }
  // A hidden page is silent; the app stops its frames itself.
  document.addEventListener("visibilitychange", () => {
    const context = Module.SDL2 && Module.SDL2.audioContext;
    if (!context) return;
    if (document.hidden) context.suspend(); else context.resume();
  });
});
