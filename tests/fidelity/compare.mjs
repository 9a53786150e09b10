// Pixel fidelity: converts pages with sintesi-cli, renders every source and
// its compact copy with two independent renderers (rsvg-convert and resvg) at
// the same size, and compares them pixel by pixel. A pixel may differ by at
// most TOLERANCE levels in each channel (antialiasing order moves edge pixels
// by a level or two); anything more is an element lost or changed.
//
//   node compare.mjs --set corpus|generated|edge --cli PATH [--deep] [--out DIR]
//                    [--corpus DIR] [--make-page PATH] [--pixels N] [--jobs N]
//
// --deep checks the deep copy (sintesi-cli -p) in place of the default one.
//
// Without --out the pages, copies and pictures go to a new folder under the
// system's temporary folder (TMPDIR), kept, with its name printed, when a
// page did not match, else removed.
//
// Exit code 0: every page matched with both renderers; 1: a mismatch or a
// failed conversion; 77: a renderer, the pages or the generator are missing
// (1 instead under CI=true, where all of them must be there).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

export const TOLERANCE = 2;
export const SKIP = 77;
// Pages on a plain coloured ground: a page background lost or moved over
// the score shows as a changed colour, which a white ground would hide.
export const GROUND = '#c86432';

// Options that take no value.
const SWITCHES = new Set(['deep']);

export function parseArgs(argv) {
  const args = { pixels: 2.2e6, jobs: Math.max(1, os.availableParallelism?.() ?? os.cpus().length) };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].replace(/^--/, '');
    args[key.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = SWITCHES.has(key) ? true : argv[++i];
  }
  args.pixels = Number(args.pixels);
  args.jobs = Number(args.jobs);
  return args;
}

export function run(cmd, argv, { input, env } = {}) {
  return new Promise((resolve) => {
    const child = spawn(cmd, argv, { stdio: ['pipe', 'pipe', 'pipe'], env: env ?? process.env });
    const out = [], err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', (e) => resolve({ code: -1, stdout: Buffer.alloc(0), stderr: String(e) }));
    child.on('close', (code) => resolve({ code, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString() }));
    child.stdin.on('error', () => {});
    child.stdin.end(input ?? undefined);
  });
}

// ---- PNG reading and writing (8-bit RGB/RGBA, not interlaced) ----

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function decodePng(buf) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (buf.length < 8 || !buf.subarray(0, 8).equals(signature)) throw new Error('not a PNG');
  let width = 0, height = 0, depth = 0, colourType = 0, interlace = 0;
  const idat = [];
  for (let at = 8; at + 8 <= buf.length;) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      colourType = data[9];
      interlace = data[12];
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const channels = { 2: 3, 6: 4 }[colourType];
  if (depth !== 8 || !channels || interlace) throw new Error(`unsupported PNG (depth ${depth}, colour type ${colourType})`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rgba = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0;
      const b = prev[x];
      const c = x >= channels ? prev[x - channels] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`bad PNG filter ${filter}`);
      }
      line[x] = (line[x] + p) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      rgba[o] = line[x * channels];
      rgba[o + 1] = line[x * channels + 1];
      rgba[o + 2] = line[x * channels + 2];
      rgba[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, pixels: rgba };
}

export function encodePng(width, height, rgba) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 6 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- renderers ----

function pageSize(svgText) {
  const tag = svgText.slice(svgText.indexOf('<svg'), svgText.indexOf('>', svgText.indexOf('<svg')) + 1);
  const box = /viewBox="([^"]*)"/.exec(tag);
  let w = parseFloat(/\swidth="([^"]*)"/.exec(tag)?.[1]);
  let h = parseFloat(/\sheight="([^"]*)"/.exec(tag)?.[1]);
  if (!(w > 0 && h > 0) && box) [, , w, h] = box[1].trim().split(/[\s,]+/).map(Number);
  return w > 0 && h > 0 ? { w, h } : { w: 1000, h: 1000 };
}

// The size both renderers draw a page at: its proportions, about `pixels`
// pixels in all; `shrink` is how many of its own units go into one pixel.
export function renderSize(source, pixels) {
  const { w, h } = pageSize(fs.readFileSync(source, 'latin1').slice(0, 4096));
  const zoom = Math.sqrt(pixels / (w * h));
  const width = Math.max(16, Math.round(w * zoom));
  return { width, height: Math.max(16, Math.round(h * zoom)), shrink: w / width };
}

// The same page at `width` pixels across.
export function sizeAtWidth(source, width) {
  const { w, h } = pageSize(fs.readFileSync(source, 'latin1').slice(0, 4096));
  return { width, height: Math.max(16, Math.round(width * h / w)), shrink: w / width };
}

async function findRenderers() {
  const renderers = [];
  const missing = [];
  const rsvg = await run('rsvg-convert', ['--version']);
  if (rsvg.code === 0) {
    renderers.push({
      name: 'rsvg-convert',
      async render(file, width, height) {
        const r = await run('rsvg-convert', ['-w', String(width), '-h', String(height), '-b', GROUND, '-f', 'png', file]);
        if (r.code !== 0) throw new Error(`rsvg-convert failed on ${file}: ${r.stderr.trim()}`);
        return decodePng(r.stdout);
      },
    });
  } else {
    missing.push('rsvg-convert (Debian librsvg2-bin)');
  }
  try {
    const { renderAsync } = await import('@resvg/resvg-js');
    renderers.push({
      name: 'resvg',
      async render(file, width) {
        const image = await renderAsync(fs.readFileSync(file), {
          fitTo: { mode: 'width', value: width },
          background: GROUND,
          font: { loadSystemFonts: false },
        });
        return { width: image.width, height: image.height, pixels: Buffer.from(image.pixels) };
      },
    });
  } catch {
    missing.push('resvg (npm ci in tests/fidelity installs @resvg/resvg-js)');
  }
  // Inkscape reads no plain href: it draws the copies made with --xlink,
  // for which that option is. It keeps its settings in a home of its own,
  // so that runs side by side do not share them.
  const inkscapeHome = fs.mkdtempSync(path.join(os.tmpdir(), 'sintesi-inkscape-'));
  process.on('exit', () => fs.rmSync(inkscapeHome, { recursive: true, force: true }));
  const env = { ...process.env, HOME: inkscapeHome, XDG_CONFIG_HOME: inkscapeHome, XDG_CACHE_HOME: inkscapeHome };
  const inkscape = await run('inkscape', ['--version'], { env });
  if (inkscape.code === 0) {
    renderers.push({
      name: 'inkscape',
      xlinkOnly: true,
      async render(file, width, height) {
        const r = await run('inkscape', ['--export-type=png', '--export-filename=-', `--export-width=${width}`,
          `--export-height=${height}`, `--export-background=${GROUND}`, '--export-background-opacity=1',
          '--export-png-color-mode=RGBA_8', file], { env });
        if (r.code !== 0 || !r.stdout.length) throw new Error(`inkscape failed on ${file}: ${r.stderr.trim()}`);
        return decodePng(r.stdout);
      },
    });
  } else {
    missing.push('inkscape (Debian inkscape)');
  }
  return { renderers, missing };
}

// ---- comparison ----

export function compare(a, b) {
  if (a.width !== b.width || a.height !== b.height)
    return { sizeMismatch: true, differing: a.width * a.height, worst: 255 };
  let differing = 0, worst = 0;
  const mask = new Uint8Array(a.width * a.height);
  for (let i = 0, n = a.width * a.height; i < n; i++) {
    let d = 0;
    for (let c = 0; c < 4; c++) d = Math.max(d, Math.abs(a.pixels[i * 4 + c] - b.pixels[i * 4 + c]));
    if (d > TOLERANCE) {
      ++differing;
      mask[i] = 1;
    }
    if (d > worst) worst = d;
  }
  return { differing, worst, mask };
}

// The picture of the differences: the source faded to grey, every pixel off
// by more than the tolerance in red.
export function differencePicture(source, mask) {
  const out = Buffer.alloc(source.width * source.height * 4);
  for (let i = 0; i < source.width * source.height; i++) {
    const p = source.pixels;
    const grey = (p[i * 4] * 3 + p[i * 4 + 1] * 6 + p[i * 4 + 2]) / 10;
    const faded = 160 + grey / 3;
    out[i * 4] = mask[i] ? 255 : faded;
    out[i * 4 + 1] = mask[i] ? 0 : faded;
    out[i * 4 + 2] = mask[i] ? 0 : faded;
    out[i * 4 + 3] = 255;
  }
  return encodePng(source.width, source.height, out);
}

// ---- the pages ----

export function corpusCases(dir) {
  return fs
    .readdirSync(dir)
    .filter((f) => f.endsWith('.svg'))
    .sort()
    .map((f) => ({
      name: f.replace(/\.svg$/, ''),
      source: path.join(dir, f),
      // The page with embedded images cannot be kept whole: it must be refused.
      refused: /embedded-images/.test(f),
    }));
}

// Generated pages, [name, options of sintesi-make-page], from the list that
// bench/deep-copy.sh measures too.
export const GENERATED = fs
  .readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), 'generated-pages.txt'), 'utf8')
  .split('\n')
  .map((line) => line.replace(/#.*/, '').trim())
  .filter(Boolean)
  .map((line) => {
    const [name, ...flags] = line.split(/\s+/);
    return [name, flags];
  });

// The output options on a page of the set (its shared outlines are all
// referenced): references as xlink:href, definition ids with a prefix; once
// more on that page without the xlink namespace on its root, which the copy
// must then declare (an undeclared prefix is no XML: no renderer draws it).
const WITH_OPTIONS = [
  { page: 'all-s1', name: 'xlink-prefisso', options: ['--xlink', '--prefisso-id', 'p.1-'] },
  { page: 'all-s1', name: 'xlink-senza-xmlns', options: ['--xlink', '--prefisso-id', '_'], dropXlinkNamespace: true },
];

// Small hand-made pages with values at the edges of what the copy rewrites:
// number and colour forms, rules, opacities, dashes.
export const EDGE_PAGES = path.join(path.dirname(new URL(import.meta.url).pathname), 'edge');

// Makes the GENERATED pages in `out`; null (the failure printed) when the
// generator fails.
export async function generatedCases(makePage, out) {
  const cases = [];
  for (const [name, flags] of GENERATED) {
    const source = path.join(out, `gen-${name}.svg`);
    const g = await run(makePage, [...flags, '-o', source]);
    if (g.code !== 0) {
      console.log(`FAIL gen-${name}: generator failed (exit ${g.code}): ${g.stderr.trim()}`);
      return null;
    }
    cases.push({ name: `gen-${name}`, source, refused: false });
  }
  return cases;
}

async function checkPage(c, args, renderers, log) {
  const copy = path.join(args.out, `${c.name} (sintesi).svg`);
  fs.rmSync(copy, { force: true });
  const options = ['-q', '-f', ...(args.deep ? ['-p'] : []), ...(c.options ?? [])];
  const conv = await run(args.cli, [...options, '-o', copy, c.source]);
  if (c.refused) {
    const ok = conv.code === 1 && conv.stderr.startsWith('Errore: ') && !fs.existsSync(copy);
    log(ok ? `ok   ${c.name}: refused as expected (${conv.stderr.trim().split('\n')[0]})`
           : `FAIL ${c.name}: expected a refusal, got exit ${conv.code}, copy ${fs.existsSync(copy) ? 'written' : 'absent'}`);
    return { ok, renders: 0 };
  }
  if (conv.code !== 0 || !fs.existsSync(copy)) {
    log(`FAIL ${c.name}: conversion failed (exit ${conv.code}): ${conv.stderr.trim()}`);
    return { ok: false, renders: 0 };
  }
  const { width, height } = renderSize(c.source, args.pixels);
  // The copy made with --xlink too, for the renderers that read no other.
  let xlinkCopy = copy;
  if (renderers.some((r) => r.xlinkOnly) && !options.includes('--xlink')) {
    xlinkCopy = path.join(args.out, `${c.name} (sintesi xlink).svg`);
    const x = await run(args.cli, [...options, '--xlink', '-o', xlinkCopy, c.source]);
    if (x.code !== 0) {
      log(`FAIL ${c.name}: conversion with --xlink failed (exit ${x.code}): ${x.stderr.trim()}`);
      return { ok: false, renders: 0 };
    }
  }
  let ok = true;
  const figures = [];
  for (const r of renderers) {
    let a, b;
    try {
      [a, b] = await Promise.all([r.render(c.source, width, height), r.render(r.xlinkOnly ? xlinkCopy : copy, width, height)]);
    } catch (e) {
      log(`FAIL ${c.name} [${r.name}]: ${e.message}`);
      ok = false;
      continue;
    }
    const d = compare(a, b);
    if (d.sizeMismatch) {
      log(`FAIL ${c.name} [${r.name}]: sizes differ, source ${a.width}x${a.height}, copy ${b.width}x${b.height}`);
      ok = false;
    } else if (d.differing) {
      const picture = path.join(args.out, `diff-${c.name}-${r.name}.png`);
      fs.writeFileSync(picture, differencePicture(a, d.mask));
      log(`FAIL ${c.name} [${r.name}]: ${d.differing} pixels differ by more than ${TOLERANCE} ` +
          `(worst ${d.worst}) of ${a.width}x${a.height}; picture: ${picture}`);
      ok = false;
    } else {
      figures.push(`${r.name} ${a.width}x${a.height} max diff ${d.worst}`);
    }
  }
  const share = fs.statSync(copy).size / fs.statSync(c.source).size;
  if (ok) log(`ok   ${c.name}: copy ${share.toFixed(3)} of the source; ${figures.join(', ')}`);
  return { ok, renders: renderers.length };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args.set || !args.cli) {
    console.error('usage: node compare.mjs --set corpus|generated|edge --cli PATH [--deep] [--out DIR] [--corpus DIR] [--make-page PATH]');
    return 2;
  }
  if (args.out) {
    fs.mkdirSync(args.out, { recursive: true });
    return checkSet(args);
  }
  args.out = fs.mkdtempSync(path.join(os.tmpdir(), `sintesi-fidelity-${args.deep ? 'deep-' : ''}${args.set}-`));
  const code = await checkSet(args);
  if (args.keep) console.log(`pages, copies and pictures of the differences kept in ${args.out}`);
  else fs.rmSync(args.out, { recursive: true, force: true });
  return code;
}

// Something the check needs is missing: a skip with its reason, except under
// CI=true, where everything must be there and its absence fails the test.
export function cannotCheck(why) {
  if (process.env.CI === 'true') {
    console.log(`FAIL: ${why} (under CI=true it must be there)`);
    return 1;
  }
  console.log(`SKIPPED: ${why}`);
  return SKIP;
}

async function checkSet(args) {
  const { renderers, missing } = await findRenderers();
  if (!renderers.length) return cannotCheck(`no renderer is installed: ${missing.join(', ')}`);
  let cases;
  if (args.set === 'edge') {
    cases = corpusCases(EDGE_PAGES);
  } else if (args.set === 'corpus') {
    if (!args.corpus || !fs.existsSync(args.corpus)) return cannotCheck(`no real pages at ${args.corpus}`);
    cases = corpusCases(args.corpus);
  } else {
    if (!args.makePage || !fs.existsSync(args.makePage)) return cannotCheck(`no page generator at ${args.makePage}`);
    cases = await generatedCases(args.makePage, args.out);
    if (!cases) {
      args.keep = true;
      return 1;
    }
    for (const v of WITH_OPTIONS) {
      let source = path.join(args.out, `gen-${v.page}.svg`);
      if (v.dropXlinkNamespace) {
        const text = fs.readFileSync(source, 'latin1');
        const without = text.replace(' xmlns:xlink="http://www.w3.org/1999/xlink"', '');
        if (without === text) {
          console.log(`FAIL gen-${v.page}-${v.name}: the generated page declares no xlink namespace to leave out`);
          args.keep = true;
          return 1;
        }
        source = path.join(args.out, `gen-${v.page}-${v.name}.svg`);
        fs.writeFileSync(source, without, 'latin1');
      }
      cases.push({ name: `gen-${v.page}-${v.name}`, source, refused: false, options: v.options });
    }
  }
  const started = Date.now();
  const results = [];
  let next = 0;
  const worker = async () => {
    while (next < cases.length) {
      const c = cases[next++];
      results.push(await checkPage(c, args, renderers, (line) => console.log(line)));
    }
  };
  await Promise.all(Array.from({ length: Math.min(args.jobs, cases.length) }, worker));
  const failed = results.filter((r) => !r.ok).length;
  const renders = results.reduce((n, r) => n + r.renders, 0);
  console.log(`pages checked: ${cases.length} (${args.set}${args.deep ? ', deep copy' : ''}), page pairs rendered: ${renders} ` +
              `with ${renderers.map((r) => r.name).join(' + ')}, failures: ${failed}, ` +
              `${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (failed) {
    args.keep = true;
    return 1;
  }
  // What one renderer draws the same, the other may not: a check with one
  // of the two does not pass.
  if (missing.length) return cannotCheck(`only ${renderers.map((r) => r.name).join(" + ")} compared, not installed: ${missing.join(', ')}`);
  return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href)
  process.exitCode = await main();
