// Runs TensorFlow Lite models through the WebAssembly build of the TensorFlow
// Lite runtime (npm @tensorflow/tfjs-tflite), single-threaded, offline.
//
//   node oracle.js run <model.tflite> <out_prefix> <input0.bin> [input1.bin ...]
//       Fills input i with the raw bytes of input<i>.bin (the tensor's own
//       element type, little-endian), invokes once and writes output j's raw
//       bytes to <out_prefix>.<j>.bin.
//   node oracle.js time <model.tflite> <input0.bin> <iterations>
//       Invokes the model <iterations> times after 20 warm-up runs (which
//       let the WebAssembly engine finish optimising) and prints
//       "mean_ms <wall>" and "cpu_ms <process CPU time>" per invocation (of
//       the timed invocations only; CPU time is steadier on a busy machine).
//   node oracle.js nodes <model.tflite>
//       Prints the node types the runtime executed (shows delegation).
//
// Install once with: npm install --ignore-scripts (in this directory).

'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');

const wasmDir =
    path.join(__dirname, 'node_modules/@tensorflow/tfjs-tflite/wasm/');

// The package expects a browser worker environment; give it the few globals
// it uses, served from local files. The single-threaded SIMD build is used:
// Node has no Web Workers for the threaded one.
function localPath(url) {
  return String(url).replace(/^undefined/, '').replace(/^file:\/\//, '');
}
globalThis.self = globalThis;
globalThis.crossOriginIsolated = false;
globalThis.location = {href: 'file://' + wasmDir};
globalThis.fetch = async (url) => new Response(
    fs.readFileSync(localPath(url)),
    {headers: {'Content-Type': 'application/wasm'}});
globalThis.importScripts = (...urls) => {
  for (const url of urls) {
    const file = localPath(url).replace('_threaded.js', '.js');
    vm.runInThisContext(fs.readFileSync(file, 'utf8'), {filename: file});
  }
};

const tf = require('@tensorflow/tfjs-core');
require('@tensorflow/tfjs-backend-cpu');
const tflite = require('@tensorflow/tfjs-tflite');

async function load(modelPath, options) {
  await tf.setBackend('cpu');
  tflite.setWasmPath(wasmDir);
  const buf = fs.readFileSync(modelPath);
  const model = await tflite.loadTFLiteModel(
      buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length),
      Object.assign({numThreads: 1}, options));
  return model;
}

function fillInputs(runner, inputFiles) {
  const inputs = runner.getInputs();
  if (inputs.length !== inputFiles.length) {
    throw new Error(`model has ${inputs.length} inputs, ${
        inputFiles.length} input files given`);
  }
  inputs.forEach((info, i) => {
    const data = info.data();
    const bytes = fs.readFileSync(inputFiles[i]);
    if (bytes.length !== data.byteLength) {
      throw new Error(`input ${i} (${info.name}) needs ${
          data.byteLength} bytes, ${inputFiles[i]} has ${bytes.length}`);
    }
    new Uint8Array(data.buffer, data.byteOffset, data.byteLength).set(bytes);
  });
}

async function main(argv) {
  const [command, modelPath, ...rest] = argv;
  if (command === 'run' && rest.length >= 2) {
    const model = await load(modelPath);
    const runner = model.modelRunner;
    fillInputs(runner, rest.slice(1));
    if (!runner.infer()) throw new Error('inference failed');
    runner.getOutputs().forEach((info, j) => {
      const data = info.data();
      fs.writeFileSync(
          `${rest[0]}.${j}.bin`,
          Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    });
    return;
  }
  if (command === 'time' && rest.length === 2) {
    const iterations = Number(rest[1]);
    const model = await load(modelPath);
    const runner = model.modelRunner;
    fillInputs(runner, [rest[0]]);
    for (let i = 0; i < 20; ++i) {
      if (!runner.infer()) throw new Error('inference failed');
    }
    const cpuStart = process.cpuUsage();
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterations; ++i) runner.infer();
    const ns = Number(process.hrtime.bigint() - start);
    const cpu = process.cpuUsage(cpuStart);
    console.log(`mean_ms ${ns / 1e6 / iterations}`);
    console.log(`cpu_ms ${(cpu.user + cpu.system) / 1e3 / iterations}`);
    return;
  }
  if (command === 'nodes' && rest.length === 0) {
    const model = await load(modelPath, {enableProfiling: true});
    const runner = model.modelRunner;
    runner.infer();
    for (const item of model.getProfilingResults()) console.log(item.nodeType);
    return;
  }
  throw new Error('usage: oracle.js run|time|nodes ... (see the header)');
}

main(process.argv.slice(2)).catch((e) => {
  console.error(`oracle: ${e.message || e}`);
  process.exit(1);
});
