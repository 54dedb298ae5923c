// An independent reader and writer of Intergraph type-9 files for the
// interop tests: GDAL compiled to WebAssembly (the gdal-js package), driven
// through its C functions. Images pass in and out as binary PBMs, 1 = black
// = foreground.
//
//   node gdal_interop.js read IN.rle OUT.pbm [read IN OUT ...]
//   node gdal_interop.js write IN.pbm OUT.rle [write IN OUT ...]
//
// Several steps share one start of the WebAssembly module. Exit status 1 if
// any step failed.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const GF_READ = 0, GF_WRITE = 1, GDT_BYTE = 1;

function readPbm(file) {
  const bytes = fs.readFileSync(file);
  const header = bytes.toString('latin1', 0, Math.min(bytes.length, 64)).match(/^P4\s+(\d+)\s+(\d+)\s/);
  if (!header) throw new Error(`${file}: not a binary PBM`);
  const width = Number(header[1]), height = Number(header[2]);
  const rowBytes = (width + 7) >> 3;
  const start = header[0].length;
  return { width, height, rowBytes, bits: bytes.subarray(start, start + rowBytes * height) };
}

function writePbm(file, width, height, pixels) {
  const rowBytes = (width + 7) >> 3;
  const out = Buffer.alloc(rowBytes * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (pixels[y * width + x] !== 0) out[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`, 'latin1'), out]));
}

function run(steps) {
  const { ccall } = Module;
  ccall('GDALAllRegister', null, [], []);
  let failures = 0;
  for (const [verb, input, output] of steps) {
    try {
      if (verb === 'read') gdalRead(ccall, input, output);
      else if (verb === 'write') gdalWrite(ccall, input, output);
      else throw new Error(`unknown step ${verb}`);
    } catch (e) {
      console.error(`${verb} ${input}: ${e.message}`);
      failures++;
    }
  }
  process.exit(failures === 0 ? 0 : 1);
}

function gdalRead(ccall, input, output) {
  FS.writeFile('/in.rle', fs.readFileSync(input));
  const ds = ccall('GDALOpen', 'number', ['string', 'number'], ['/in.rle', 0]);
  if (!ds) throw new Error('GDAL cannot open it');
  const width = ccall('GDALGetRasterXSize', 'number', ['number'], [ds]);
  const height = ccall('GDALGetRasterYSize', 'number', ['number'], [ds]);
  const band = ccall('GDALGetRasterBand', 'number', ['number', 'number'], [ds, 1]);
  const buffer = Module._malloc(width * height);
  const err = ccall('GDALRasterIO', 'number',
    ['number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
    [band, GF_READ, 0, 0, width, height, buffer, width, height, GDT_BYTE, 0, 0]);
  const pixels = Module.HEAPU8.slice(buffer, buffer + width * height);
  Module._free(buffer);
  ccall('GDALClose', null, ['number'], [ds]);
  FS.unlink('/in.rle');
  if (err !== 0) throw new Error(`GDALRasterIO failed (${err})`);
  writePbm(output, width, height, pixels);
}

function gdalWrite(ccall, input, output) {
  const image = readPbm(input);
  const driver = ccall('GDALGetDriverByName', 'number', ['string'], ['INGR']);
  if (!driver) throw new Error('no INGR driver');
  const ds = ccall('GDALCreate', 'number', ['number', 'string', 'number', 'number', 'number', 'number', 'number'],
    [driver, '/out.rle', image.width, image.height, 1, GDT_BYTE, 0]);
  if (!ds) throw new Error('GDALCreate failed');
  const band = ccall('GDALGetRasterBand', 'number', ['number', 'number'], [ds, 1]);
  const count = image.width * image.height;
  const buffer = Module._malloc(count);
  for (let y = 0; y < image.height; ++y) {
    for (let x = 0; x < image.width; ++x) {
      const bit = image.bits[y * image.rowBytes + (x >> 3)] & (0x80 >> (x & 7));
      Module.HEAPU8[buffer + y * image.width + x] = bit ? 1 : 0;
    }
  }
  const err = ccall('GDALRasterIO', 'number',
    ['number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
    [band, GF_WRITE, 0, 0, image.width, image.height, buffer, image.width, image.height, GDT_BYTE, 0, 0]);
  Module._free(buffer);
  ccall('GDALClose', null, ['number'], [ds]);
  if (err !== 0) throw new Error(`GDALRasterIO failed (${err})`);
  fs.writeFileSync(output, FS.readFile('/out.rle'));
  FS.unlink('/out.rle');
}

const args = process.argv.slice(2);
const steps = [];
for (let i = 0; i + 2 < args.length + 1; i += 3) steps.push(args.slice(i, i + 3).map((a, k) => (k === 0 ? a : path.resolve(a))));
if (steps.length === 0 || steps.some((s) => s.length !== 3)) {
  console.error('usage: node gdal_interop.js (read IN.rle OUT.pbm | write IN.pbm OUT.rle)...');
  process.exit(2);
}

const dir = path.join(__dirname, 'node_modules', 'gdal-js');
// The module's script runs in the global scope, where it leaves FS.
global.require = require;
global.__dirname = dir;
global.Module = { locateFile: (file) => path.join(dir, file), onRuntimeInitialized: () => run(steps), print: () => {}, printErr: () => {} };
process.chdir(dir);
vm.runInThisContext(fs.readFileSync(path.join(dir, 'gdal.js'), 'utf8'), { filename: 'gdal.js' });
