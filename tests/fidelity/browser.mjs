// The copies in a browser: headless Chromium screenshots each source, its
// default copy and its deep copy (sintesi-cli -p), at the size that
// compare.mjs renders and at 1200 pixels across, and the screenshots are
// compared pixel by pixel.
//
// Chromium sums relative path coordinates in single precision, so the deep
// copy, whose path data is written relative where that is shorter, may move
// single edge pixels: it may have at most DEEP_SHARE of the page's pixels
// beyond TOLERANCE levels and none beyond DEEP_WORST. The default copy
// writes every number as the source does: it must draw the page within
// TOLERANCE everywhere, but for one thing it changes, the paint order (by
// kind and class). Where a screenshot shrinks the page more than
// PAINT_ORDER_SHRINK times (the continuous view at 1200 pixels across:
// 19 times), so many edges meet in a pixel that Chromium's sum of them shows
// that order by a few levels (measured: 3 or 4, in up to 8 pixels; rsvg and
// resvg stay within 2 there); in those screenshots the default copy has the
// deep copy's limits.
//
//   node browser.mjs --cli PATH --make-page PATH [--corpus DIR] [--jobs N] [--out DIR]
//
// Each picture is an HTML page of its own holding the SVG file as an <img>
// at the top left of the window (Chromium draws the same picture at another
// place of a page with other edge pixels). The source is shot twice, from
// two files: the two must be equal to the last level, or the screenshots
// cannot tell a copy's difference from Chromium's own, and the page fails.
// A few browsers run at once, each taking its screenshots one after another
// through the DevTools protocol on a pipe: starting a browser for each
// screenshot would cost several times the drawing.
//
// Exit code 0: every page within its limits; 1: a page beyond them, a failed
// conversion or screenshot; 77: Chromium or the real pages are missing (1
// instead under CI=true).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  EDGE_PAGES, GROUND, TOLERANCE, cannotCheck, compare, corpusCases, decodePng, differencePicture,
  generatedCases, parseArgs, renderSize, run, sizeAtWidth,
} from './compare.mjs';

const DEEP_SHARE = 0.002;
const DEEP_WORST = 96;
const PAINT_ORDER_SHRINK = 10;
const WIDE = 1200;
// A browser that does not answer within this time is ended and fails the page.
const ANSWER_SECONDS = 120;

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
      const file = path.join(dir || '.', name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        if (fs.statSync(file).isFile()) return file;
      } catch {}
    }
  }
  return null;
}

// Starts a headless browser with a new empty profile in `dir`, in a process
// group of its own (so that a hang ends with all the processes it started),
// and opens one tab. Returns its `shoot(htmlFile, width, height)` and `close()`.
async function startBrowser(chromium, dir) {
  const profile = fs.mkdtempSync(path.join(dir, 'profilo-'));
  const argv = [
    '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--hide-scrollbars', '--force-device-scale-factor=1',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe',
  ];
  if (process.getuid?.() === 0) argv.push('--no-sandbox');
  argv.push('about:blank');
  // Whatever Chromium writes outside its profile stays in the test's folder too.
  const env = { ...process.env, HOME: profile, XDG_CONFIG_HOME: profile, XDG_CACHE_HOME: profile };
  const child = spawn(chromium, argv, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env, detached: true });
  const talk = protocol(child);
  // Asked to close, then ended with every process of its group.
  const close = async () => {
    await Promise.race([talk.send('Browser.close').catch(() => {}), new Promise((r) => setTimeout(r, 5000))]);
    talk.end();
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    await talk.exited;
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  };
  try {
    const { targetId } = await talk.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await talk.send('Target.attachToTarget', { targetId, flatten: true });
    await talk.send('Page.enable', {}, sessionId);
    const shoot = (html, width, height) => screenshot(talk, sessionId, html, width, height);
    return { shoot, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// The DevTools protocol on the pipe of `child` (its descriptors 3 and 4):
// messages in JSON, each ended by a NUL. `send` resolves with the result of
// one command; `next(method, sessionId)` with the next event of that name.
function protocol(child) {
  const [toBrowser, fromBrowser] = [child.stdio[3], child.stdio[4]];
  const waiting = new Map(), awaited = [];
  const stderr = [];
  let lastId = 0, partial = [], gone = null;
  const fail = (why) => {
    gone ??= why;
    for (const w of waiting.values()) w.reject(new Error(why));
    for (const w of awaited.splice(0)) w.reject(new Error(why));
    waiting.clear();
  };
  // 'exit', not 'close': a process the browser started may keep its
  // standard error open a while longer.
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    const tail = Buffer.concat(stderr).toString().trim().split('\n').slice(-3).join(' / ');
    fail(`chromium ended (${signal ?? `exit ${code}`})${tail ? `: ${tail}` : ''}`);
    resolve();
  }));
  child.on('error', (e) => fail(`chromium did not start: ${e.message}`));
  child.stderr.on('data', (d) => stderr.push(d));
  toBrowser.on('error', () => {});
  const receive = (m) => {
    const w = m.id ? waiting.get(m.id) : awaited.find((a) => a.method === m.method && a.sessionId === m.sessionId);
    if (!w) return;
    if (m.id) waiting.delete(m.id);
    else awaited.splice(awaited.indexOf(w), 1);
    if (m.error) w.reject(new Error(`${w.method}: ${m.error.message}`));
    else w.resolve(m.id ? m.result : m.params);
  };
  // A screenshot comes as megabytes in many pieces: they are joined once.
  fromBrowser.on('data', (data) => {
    for (let end; (end = data.indexOf(0)) >= 0; data = data.subarray(end + 1)) {
      partial.push(data.subarray(0, end));
      const text = Buffer.concat(partial).toString();
      partial = [];
      receive(JSON.parse(text));
    }
    if (data.length) partial.push(data);
  });
  // Each answer is waited for at most ANSWER_SECONDS; then the browser is ended.
  const expect = (entry, register) => new Promise((resolve, reject) => {
    if (gone) return reject(new Error(gone));
    const timer = setTimeout(() => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      reject(new Error(`${entry.method}: no answer from chromium in ${ANSWER_SECONDS} s`));
    }, ANSWER_SECONDS * 1000);
    register({ ...entry,
      resolve: (v) => { clearTimeout(timer); resolve(v); },
      reject: (e) => { clearTimeout(timer); reject(e); } });
  });
  return {
    send(method, params = {}, sessionId) {
      const id = ++lastId;
      return expect({ method }, (w) => {
        waiting.set(id, w);
        toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
      });
    },
    next(method, sessionId) {
      return expect({ method, sessionId }, (w) => awaited.push(w));
    },
    end() { fail('closed'); },
    exited,
  };
}

// Loads `html` in the tab at width x height pixels and returns its picture.
async function screenshot(talk, sessionId, html, width, height) {
  // The viewport set as such: a window's size in headless Chromium includes
  // parts that are not drawn on, and below a hundred or so pixels high it
  // shows only the top of the picture.
  await talk.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
  const loaded = talk.next('Page.loadEventFired', sessionId);
  const nav = await talk.send('Page.navigate', { url: pathToFileURL(html).href }, sessionId);
  if (nav.errorText) throw new Error(`${html}: ${nav.errorText}`);
  await loaded;
  const { data } = await talk.send('Page.captureScreenshot', { format: 'png' }, sessionId);
  const shot = decodePng(Buffer.from(data, 'base64'));
  if (shot.width !== width || shot.height !== height)
    throw new Error(`screenshot of ${shot.width}x${shot.height}, not ${width}x${height}`);
  return shot;
}

// The page of one screenshot: the picture filling the window, on the ground
// that compare.mjs draws under its pages. A picture that cannot be read
// takes itself away, leaving the plain ground (a uniform screenshot fails).
function screenshotPage(svg, width, height) {
  return `<!doctype html><html><head><meta charset="utf-8"></head>` +
    `<body style="margin:0;background:${GROUND}">` +
    `<img src="${encodeURIComponent(path.basename(svg))}" width="${width}" height="${height}" ` +
    `style="display:block" onerror="this.remove()"></body></html>`;
}

function uniform(picture) {
  const p = picture.pixels;
  for (let i = 4; i < p.length; i += 4)
    if (p[i] !== p[0] || p[i + 1] !== p[1] || p[i + 2] !== p[2] || p[i + 3] !== p[3]) return false;
  return true;
}

function figure(d, total) {
  return `${d.differing} px beyond ${TOLERANCE} (${(100 * d.differing / total).toFixed(3)}%), largest ${d.worst}`;
}

function withinDeepLimits(d, total) {
  return d.differing <= DEEP_SHARE * total && d.worst <= DEEP_WORST;
}

// Compares one size of a page, shrunk `shrink` times; returns the failures
// and the figures.
function judge(name, dir, shrink, [source, again, plain, deep]) {
  const total = source.width * source.height;
  const failures = [];
  if ([source, again, plain, deep].some(uniform)) failures.push('a picture drew nothing (not read?)');
  const repeat = compare(source, again);
  if (repeat.worst) failures.push(`the same source drew differently twice (${figure(repeat, total)})`);
  const dPlain = compare(source, plain), dDeep = compare(source, deep);
  const paintOrder = shrink > PAINT_ORDER_SHRINK;
  if (paintOrder ? !withinDeepLimits(dPlain, total) : dPlain.differing)
    failures.push(`default copy ${figure(dPlain, total)}`);
  if (!withinDeepLimits(dDeep, total))
    failures.push(`deep copy ${figure(dDeep, total)} (limits ${100 * DEEP_SHARE}%, largest ${DEEP_WORST})`);
  for (const [which, d] of [['default', dPlain], ['deep', dDeep]])
    if (failures.length && d.differing)
      fs.writeFileSync(path.join(dir, `diff-${name}-${which}-${source.width}.png`), differencePicture(source, d.mask));
  const note = paintOrder ? ` (page shrunk ${shrink.toFixed(1)}x: the deep copy's limits)` : '';
  return { failures, text: `${source.width}x${source.height} deep ${figure(dDeep, total)}; default ${figure(dPlain, total)}${note}` };
}

// Converts one page both ways and compares the screenshots at both sizes.
// `shoot` is the worker's browser; a screenshot that fails is thrown on.
async function checkPage(c, args, shoot) {
  const dir = fs.mkdtempSync(path.join(args.out, `${c.name}-`));
  const files = ['sorgente.svg', 'sorgente-bis.svg', 'predefinita.svg', 'profonda.svg'].map((f) => path.join(dir, f));
  fs.copyFileSync(c.source, files[0]);
  fs.copyFileSync(c.source, files[1]);
  for (const [copy, mode] of [[files[2], []], [files[3], ['-p']]]) {
    const conv = await run(args.cli, ['-q', '-f', ...mode, '-o', copy, c.source]);
    if (conv.code !== 0)
      return { ok: false, lines: [`FAIL ${c.name}: conversion ${mode.join(' ')} failed (exit ${conv.code}): ${conv.stderr.trim()}`] };
  }
  const lines = [];
  let ok = true;
  for (const { width, height, shrink } of [renderSize(c.source, args.pixels), sizeAtWidth(c.source, WIDE)]) {
    const pictures = [];
    for (const svg of files) {
      const html = `${svg}-${width}.html`;
      fs.writeFileSync(html, screenshotPage(svg, width, height));
      pictures.push(await shoot(html, width, height));
    }
    const { failures, text } = judge(c.name, dir, shrink, pictures);
    ok &&= !failures.length;
    lines.push(failures.length ? `FAIL ${c.name} @${text}: ${failures.join('; ')}` : `ok   ${c.name} @${text}`);
  }
  if (ok) fs.rmSync(dir, { recursive: true, force: true });
  return { ok, lines };
}

async function pages(args) {
  const cases = corpusCases(EDGE_PAGES);
  let missing = null;
  if (args.corpus && fs.existsSync(args.corpus)) cases.push(...corpusCases(args.corpus).filter((c) => !c.refused));
  else missing = `no real pages at ${args.corpus}`;
  if (!args.makePage || !fs.existsSync(args.makePage)) return { error: `no page generator at ${args.makePage}` };
  const generated = await generatedCases(args.makePage, args.out);
  if (!generated) return { failed: true };
  return { cases: [...cases, ...generated], missing };
}

// One worker: its own browser, pages taken in turn; a browser that fails
// a page is ended and a new one started for the next.
async function worker(queue, args, chromium, report) {
  let browser = null;
  for (let c; (c = queue.shift());) {
    try {
      browser ??= await startBrowser(chromium, args.out);
      report(await checkPage(c, args, browser.shoot));
    } catch (e) {
      report({ ok: false, lines: [`FAIL ${c.name}: ${e.message}`] });
      await browser?.close();
      browser = null;
    }
  }
  await browser?.close();
}

async function checkAll(args) {
  const chromium = findChromium();
  if (!chromium) return cannotCheck('chromium is not installed (Debian chromium)');
  const { cases, missing, error, failed } = await pages(args);
  if (error) return cannotCheck(error);
  if (failed) {
    args.keep = true;
    return 1;
  }
  const started = Date.now();
  let failures = 0;
  const report = (r) => {
    for (const line of r.lines) console.log(line);
    if (!r.ok) ++failures;
  };
  const queue = [...cases];
  await Promise.all(Array.from({ length: Math.min(args.jobs, cases.length) }, () => worker(queue, args, chromium, report)));
  console.log(`pages checked: ${cases.length} (browser, default and deep copy), screenshots: ${8 * cases.length} ` +
              `with ${path.basename(chromium)}, failures: ${failures}, ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (failures) {
    args.keep = true;
    return 1;
  }
  return missing ? cannotCheck(`${missing}: only the generated and hand-made pages checked`) : 0;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args.cli) {
    console.error('usage: node browser.mjs --cli PATH --make-page PATH [--corpus DIR] [--jobs N] [--out DIR]');
    return 2;
  }
  // A few browsers at once: each is several processes, and a large page
  // keeps a core busy on its own.
  if (!process.argv.includes('--jobs')) args.jobs = Math.min(args.jobs, 3);
  const own = !args.out;
  args.out = own ? fs.mkdtempSync(path.join(os.tmpdir(), 'sintesi-browser-')) : args.out;
  fs.mkdirSync(args.out, { recursive: true });
  const code = await checkAll(args);
  if (own && args.keep) console.log(`pages, copies and pictures of the differences kept in ${args.out}`);
  else if (own) fs.rmSync(args.out, { recursive: true, force: true });
  return code;
}

process.exitCode = await main();
