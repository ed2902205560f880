// Starts the built program on a free loopback port with its own data and runtime directories.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// `env` adds variables to the program's environment (CORVANE_HOME for the client tools' files).
export async function startProgram(config, { env = {} } = {}) {
  const binary = process.env.CORVANE_BINARY;
  if (!binary) throw new Error('CORVANE_BINARY is not set');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-sdk-'));
  const data = path.join(home, 'data');
  fs.mkdirSync(data);
  const port = await freePort();
  fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({ ...config, port }), { mode: 0o600 });
  const launch = async () => {
    const child = spawn(binary, ['--data-dir', data], {
      env: { ...process.env, XDG_RUNTIME_DIR: home, XDG_CONFIG_HOME: path.join(home, 'xdg'), ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    const address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no address printed:\n${out}`)), 10000);
      const onData = (d) => {
        out += d;
        const m = out.match(/管理页: (http:\/\/127\.0\.0\.1:\d+)\//);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      };
      child.stdout.on('data', onData);
      child.stderr.on('data', onData);
      child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited ${code}:\n${out}`)); });
    });
    return { child, address };
  };
  const halt = async (child) => {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  };
  let running = await launch();
  const program = {
    address: running.address,
    dataDir: data,
    log: () => fs.readFileSync(path.join(data, 'corvane.log'), 'utf8'),
    config: () => JSON.parse(fs.readFileSync(path.join(data, 'config.json'), 'utf8')),
    // Stops the program and starts it again on the same data directory; the address may change with the port.
    restart: async () => {
      await halt(running.child);
      running = await launch();
      program.address = running.address;
    },
    // Kills the program without warning (as a power cut would) and starts it again on the same data directory.
    crash: async () => {
      const exited = new Promise((r) => running.child.once('exit', r));
      running.child.kill('SIGKILL');
      await exited;
      running = await launch();
      program.address = running.address;
    },
    stop: async () => {
      await halt(running.child);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return program;
}
