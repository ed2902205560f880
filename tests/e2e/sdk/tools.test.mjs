// The client tools' files written through the real program, with CORVANE_HOME pointing at a home that holds a
// user's real-shaped files: preview, apply, apply again, a changed model, the backups and both restores. What the
// program writes is read back by real parsers (smol-toml for Codex's TOML, JSON.parse, and the json5 package for
// the OpenClaw file the program reads), and everything it does not own must still be there: line for line in
// TOML, value for value in JSON. Bad backup ids, malformed files and failed writes touch nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import JSON5 from 'json5';
import { parse as parseTOMLObjects } from 'smol-toml';

import { startProgram } from './program.mjs';

const KEY = 'cv-e2eToolsKey0123456789abcdefghijABCDEFGH';
const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'tools');
const fixture = (name) => fs.readFileSync(path.join(FIXTURES, name), 'utf8');
const crlf = (text) => text.replace(/\n/g, '\r\n');
// smol-toml's tables have no prototype; as plain objects they compare with the JSON ones.
const parseTOML = (text) => JSON.parse(JSON.stringify(parseTOMLObjects(text)));

const FILES = {
  claude: ['.claude/settings.json'],
  codex: ['.codex/config.toml', '.codex/auth.json'],
  openclaw: ['.openclaw/openclaw.json'],
};
// The user's files as found in the home: Codex's config.toml with Windows line ends.
const USER_FILES = {
  '.claude/settings.json': fixture('settings.json'),
  '.codex/config.toml': crlf(fixture('config.toml')),
  '.codex/auth.json': fixture('auth.json'),
  '.openclaw/openclaw.json': fixture('openclaw.json'),
};

const homes = [];
function makeHome(files) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-tools-'));
  homes.push(home);
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), text);
  }
  return home;
}

// Every entry under `dir` with its bytes (directories as null): equal snapshots mean nothing was touched.
function snapshot(dir) {
  const out = {};
  for (const rel of fs.readdirSync(dir, { recursive: true }).sort()) {
    const full = path.join(dir, rel);
    out[rel] = fs.statSync(full).isDirectory() ? null : fs.readFileSync(full).toString('base64');
  }
  return out;
}

let program, home, original;

async function api(method, route, body) {
  const res = await fetch(`${program.address}/api${route}`, {
    method,
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

const backupsOf = async (tool) => (await api('GET', `/tools/${tool}/backups`)).body.backups ?? [];

function isSubsequence(lines, of) {
  let at = 0;
  for (const line of lines) {
    while (at < of.length && of[at] !== line) at++;
    if (at === of.length) return false;
    at++;
  }
  return true;
}

const without = (obj, ...keys) => Object.fromEntries(Object.entries(obj).filter(([k]) => !keys.includes(k)));

const TIERS = ['OPUS', 'SONNET', 'HAIKU', 'FABLE'];
const CLAUDE_OWNED = ['ANTHROPIC_API_KEY', 'ANTHROPIC_AUTH_TOKEN', 'ANTHROPIC_BASE_URL', 'ANTHROPIC_MODEL',
  'CLAUDE_CODE_SUBAGENT_MODEL', ...TIERS.flatMap((t) => [`ANTHROPIC_DEFAULT_${t}_MODEL`, `ANTHROPIC_DEFAULT_${t}_MODEL_NAME`])];

// What each generated file must hold: the user's file with exactly the owned settings changed.
const expected = {
  'settings.json': (before, model) => {
    const doc = JSON.parse(before);
    const env = without(doc.env ?? {}, ...CLAUDE_OWNED);
    Object.assign(env, { ANTHROPIC_AUTH_TOKEN: KEY, ANTHROPIC_BASE_URL: program.address, ANTHROPIC_MODEL: model,
      CLAUDE_CODE_SUBAGENT_MODEL: model });
    for (const t of TIERS) env[`ANTHROPIC_DEFAULT_${t}_MODEL`] = env[`ANTHROPIC_DEFAULT_${t}_MODEL_NAME`] = model;
    return { ...doc, env };
  },
  'auth.json': (before) => ({ ...JSON.parse(before), OPENAI_API_KEY: KEY }),
  'openclaw.json': (before, model) => {
    const doc = JSON5.parse(before);
    doc.models.providers.corvane = {
      baseUrl: `${program.address}/v1`, api: 'openai-completions', apiKey: KEY, models: [{ id: model, name: model }],
    };
    doc.agents.defaults.model.primary = `corvane/${model}`;
    return doc;
  },
  'config.toml': (before, model) => {
    const doc = parseTOML(before);
    doc.model = model;
    doc.model_provider = 'corvane';
    doc.model_providers.corvane = {
      name: 'Corvane', base_url: `${program.address}/v1`, wire_api: 'responses', requires_openai_auth: true,
    };
    return doc;
  },
};

// The generated text of one file against the user's file it came from.
function checkGenerated(name, before, after, model) {
  if (name === 'config.toml') {
    // Line ends become LF, also those inside multi-line strings.
    assert.deepEqual(parseTOML(after), expected[name](before.replace(/\r\n/g, '\n'), model));
    // Line for line: every line but the two top-level settings, in order, byte for byte (CR LF became LF).
    const owned = ['model = "o3"  # the default model', 'model_provider = "azure"'];
    const kept = before.replace(/\r\n/g, '\n').split('\n').filter((l) => l !== '' && !owned.includes(l));
    assert.ok(isSubsequence(kept, after.split('\n')), after);
    assert.ok(!after.includes('\r'));
  } else {
    assert.deepEqual(JSON.parse(after), expected[name](before, model));
    assert.ok(after.endsWith('}\n'));
  }
}

before(async () => {
  home = makeHome(USER_FILES);
  original = snapshot(home);
  program = await startProgram({ access_key: KEY, channels: [] }, { env: { CORVANE_HOME: home } });
});

after(async () => {
  await program?.stop();
  for (const h of homes) fs.rmSync(h, { recursive: true, force: true });
});

test('the tool list reports what the user files say', async () => {
  const { status, body } = await api('GET', '/tools');
  assert.equal(status, 200);
  assert.equal(body.base_url, program.address);
  assert.equal(body.key_set, true);
  assert.equal(body.backup_dir, path.join(program.dataDir, 'tool_backups'));
  assert.deepEqual(body.tools.map((t) => t.id), ['claude', 'codex', 'openclaw']);
  const byId = Object.fromEntries(body.tools.map((t) => [t.id, t]));
  for (const [id, rels] of Object.entries(FILES)) {
    assert.deepEqual(byId[id].status.files.map((f) => [f.display, f.exists, f.size]),
      rels.map((rel) => [`~/${rel}`, true, Buffer.byteLength(USER_FILES[rel])]));
    assert.equal(byId[id].backups, null);
    assert.equal(byId[id].status.current.points_here, false);
  }
  assert.deepEqual(byId.claude.status.current, { key_set: true, points_here: false });
  assert.deepEqual(byId.codex.status.current, {
    base_url: 'https://example-resource.openai.azure.com/openai', model: 'o3', key_set: true, points_here: false,
  });
  const openclaw = JSON5.parse(USER_FILES['.openclaw/openclaw.json']);
  assert.deepEqual(byId.openclaw.status.current, {
    base_url: openclaw.models.providers.ollama.baseUrl, model: openclaw.agents.defaults.model.primary,
    key_set: true, points_here: false,
  });
});

test('preview shows each new file next to the present one and writes nothing', async () => {
  for (const [id, rels] of Object.entries(FILES)) {
    const { status, body } = await api('POST', `/tools/${id}/preview`, { model: 'gpt-5' });
    assert.equal(status, 200, JSON.stringify(body));
    assert.equal(body.tool, id);
    rels.forEach((rel, i) => {
      const f = body.files[i];
      assert.equal(f.path, path.join(home, rel));
      assert.deepEqual([f.exists, f.changed, f.current], [true, true, USER_FILES[rel]]);
      checkGenerated(path.basename(rel), USER_FILES[rel], f.content, 'gpt-5');
    });
  }
  assert.deepEqual(snapshot(home), original);
});

let applied;

test('apply, apply again, change the model, and restore both backups', async () => {
  const previews = {};
  for (const id of Object.keys(FILES)) {
    previews[id] = (await api('POST', `/tools/${id}/preview`, { model: 'gpt-5' })).body;
    const { status, body } = await api('PUT', `/tools/${id}`, { model: 'gpt-5' });
    assert.equal(status, 200, JSON.stringify(body));
    assert.deepEqual(body.written, FILES[id].map((rel) => path.join(home, rel)));
    assert.ok(body.backup_dir.startsWith(path.join(program.dataDir, 'tool_backups', id) + path.sep));
    FILES[id].forEach((rel, i) => {
      const now = fs.readFileSync(path.join(home, rel), 'utf8');
      assert.equal(now, previews[id].files[i].content);
      assert.equal(fs.readFileSync(path.join(body.backup_dir, path.basename(rel)), 'utf8'), USER_FILES[rel]);
      assert.equal(fs.statSync(path.join(home, rel)).mode & 0o777, 0o600);
      checkGenerated(path.basename(rel), USER_FILES[rel], now, 'gpt-5');
    });
  }
  applied = snapshot(home);
  const listed = (await api('GET', '/tools')).body.tools;
  for (const t of listed) assert.equal(t.status.current.points_here, true, t.id);

  // The same options again: nothing changes, nothing is written, no backup.
  for (const id of Object.keys(FILES)) {
    const { status, body } = await api('PUT', `/tools/${id}`, { model: 'gpt-5' });
    assert.equal(status, 200);
    assert.equal(body.written, null);
    assert.equal(body.backup_dir, undefined);
    assert.ok(body.files.every((f) => !f.changed));
    assert.equal((await backupsOf(id)).length, 1);
  }
  assert.deepEqual(snapshot(home), applied);

  // Another model: one more backup each, holding the files of the first apply that the model changes (Codex's
  // auth.json stays), most likely within the same second as the first backup, which must stay as it was.
  const changedByModel = { claude: ['.claude/settings.json'], codex: ['.codex/config.toml'],
    openclaw: ['.openclaw/openclaw.json'] };
  for (const id of Object.keys(FILES)) {
    const { status, body } = await api('PUT', `/tools/${id}`, { model: 'gpt-5-mini' });
    assert.equal(status, 200);
    const backups = await backupsOf(id);
    assert.equal(backups.length, 2);
    assert.equal(backups[0].dir, body.backup_dir);
    assert.ok(backups[0].id > backups[1].id);
    assert.deepEqual(body.written, changedByModel[id].map((rel) => path.join(home, rel)));
    assert.deepEqual(backups[0].files, changedByModel[id].map((rel) => path.basename(rel)));
    assert.deepEqual(backups[1].files, FILES[id].map((rel) => path.basename(rel)).sort());
    assert.match(backups[0].time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  }
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, '.claude/settings.json'))).env.ANTHROPIC_MODEL,
    'gpt-5-mini');

  // The newest backup brings back the first apply's files; the oldest the user's own, byte for byte.
  for (const id of Object.keys(FILES)) {
    const [newest] = await backupsOf(id);
    const r = await api('POST', `/tools/${id}/restore`, {});
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.deepEqual(r.body,
      { ok: true, backup: newest.id, restored: changedByModel[id].map((rel) => path.join(home, rel)) });
  }
  assert.deepEqual(snapshot(home), applied);
  for (const id of Object.keys(FILES)) {
    const [, oldest] = await backupsOf(id);
    const r = await api('POST', `/tools/${id}/restore?backup=${encodeURIComponent(oldest.id)}`, {});
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.equal(r.body.backup, oldest.id);
  }
  assert.deepEqual(snapshot(home), original);
  assert.match(program.log(), /\[tools\] 已从备份 \S+ 还原 codex: \[\S+\.(json|toml) \S+\.(json|toml)\]/);
});

test('a backup id that is not one backup directory restores nothing', async () => {
  const [backup] = await backupsOf('claude');
  const before = snapshot(home);
  const backupsBefore = await backupsOf('claude');
  for (const id of ['..', '../x', 'a/b', '../claude/' + backup.id, backup.dir, '/etc', '20990101-000000']) {
    const { status, body } = await api('POST', `/tools/claude/restore?backup=${encodeURIComponent(id)}`, {});
    assert.equal(status, 400, id);
    assert.equal(body.error.message, `备份不存在: ${id}`);
  }
  assert.deepEqual(snapshot(home), before);
  assert.deepEqual(await backupsOf('claude'), backupsBefore);
});

test('the JSON5 reader agrees with the json5 package on every OpenClaw fixture', async () => {
  for (const name of ['openclaw.json', 'openclaw_plain.json']) {
    const text = fixture(name);
    const h = makeHome({ '.openclaw/openclaw.json': text });
    const { status, body } = await api('POST', '/tools/openclaw/preview', { home: h, model: 'm1' });
    assert.equal(status, 200, JSON.stringify(body));
    const doc = JSON5.parse(text);
    const written = JSON.parse(body.files[0].content);
    // Only the provider entry and the primary model are the program's: all else reads as json5 reads it.
    delete written.models.providers.corvane;
    assert.deepEqual(written.models, { mode: 'merge', ...doc.models }, name);
    assert.equal(written.agents.defaults.model.primary, 'corvane/m1');
    for (const d of [written, doc]) {
      delete d.models;
      delete d.agents.defaults.model;
    }
    assert.deepEqual(written, doc, name);
    assert.deepEqual(body.warnings?.includes('原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)'), true);
  }
  // Unquoted keys and single quotes are JSON5 the reader leaves alone rather than guess.
  const text = fixture('openclaw_json5_syntax.json');
  assert.ok(JSON5.parse(text).models.providers.ollama);
  const h = makeHome({ '.openclaw/openclaw.json': text });
  const before = snapshot(h);
  const { status, body } = await api('PUT', '/tools/openclaw', { home: h, model: 'm1' });
  assert.equal(status, 400);
  assert.ok(body.error.message.startsWith('现有 ~/.openclaw/openclaw.json 不是可解析的 JSON/JSON5(已中止,未做改动): '),
    body.error.message);
  assert.deepEqual(snapshot(h), before);
});

test('the generated config.toml parses with smol-toml for every fixture and keeps the other tables', async () => {
  const cases = [
    { name: 'config_provider_table.toml', text: fixture('config_provider_table.toml') },
    { name: 'config_multiline_model.toml', text: fixture('config_multiline_model.toml') },
    { name: 'empty', text: '' },
    { name: 'missing' },
  ];
  // A model name with quotes, a backslash and a line break stays one value.
  for (const model of ['gpt-5', 'odd "name" \\ with\n[mcp_servers.evil]\ncommand = \'sh\'']) {
    for (const c of cases) {
      const h = makeHome(c.text === undefined ? {} : { '.codex/config.toml': c.text });
      const { status, body } = await api('POST', '/tools/codex/preview', { home: h, model, wire_api: 'chat' });
      assert.equal(status, 200, JSON.stringify(body));
      const doc = parseTOML(body.files[0].content);
      assert.equal(doc.model, model, c.name);
      assert.equal(doc.model_provider, 'corvane');
      assert.deepEqual(doc.model_providers.corvane, {
        name: 'Corvane', base_url: `${program.address}/v1`, wire_api: 'chat', requires_openai_auth: true,
      });
      const was = c.text ? parseTOML(c.text) : {};
      assert.deepEqual(without(doc, 'model', 'model_provider', 'model_providers'),
        without(was, 'model', 'model_provider', 'model_providers'), c.name);
      assert.deepEqual(without(doc.model_providers, 'corvane'), without(was.model_providers ?? {}, 'corvane'));
      assert.deepEqual(body.warnings, ['wire_api = "chat" 只适用于旧版 Codex(<0.138);新版请改用 responses']);
    }
  }
});

test('a malformed file stops the apply before anything is written', async () => {
  const cases = [
    { tool: 'claude', files: { '.claude/settings.json': '{"env": {"A": "1"},\n' },
      message: '现有 ~/.claude/settings.json 不是合法 JSON,请先手工修正(已中止,未做改动): ' },
    { tool: 'codex', files: { '.codex/config.toml': fixture('config.toml'), '.codex/auth.json': '{"tokens": [}' },
      message: '现有 ~/.codex/auth.json 不是合法 JSON(已中止): ' },
    { tool: 'openclaw', files: { '.openclaw/openclaw.json': '{"models": {"providers": ' },
      message: '现有 ~/.openclaw/openclaw.json 不是可解析的 JSON/JSON5(已中止,未做改动): ' },
  ];
  for (const c of cases) {
    const h = makeHome(c.files);
    const before = snapshot(h);
    const backups = await backupsOf(c.tool);
    const { status, body } = await api('PUT', `/tools/${c.tool}`, { home: h, model: 'gpt-5' });
    assert.equal(status, 400);
    assert.ok(body.error.message.startsWith(c.message), body.error.message);
    assert.deepEqual(snapshot(h), before);
    assert.deepEqual(await backupsOf(c.tool), backups);
  }
});

test('a write that fails reports the step and leaves no temporary file', async () => {
  // Tests may run as root, whom permissions do not stop: a directory or a file stands where the program writes.
  const cases = [
    { tool: 'codex', blocker: '.codex/config.toml/keep', message: (h) => `替换失败 ${path.join(h, '.codex/config.toml')}: ` },
    { tool: 'claude', blocker: '.claude/settings.json.corvane.tmp/keep',
      message: (h) => `写入失败 ${path.join(h, '.claude/settings.json')}: ` },
    { tool: 'openclaw', blocker: '.openclaw', message: (h) => `创建目录失败 ${path.join(h, '.openclaw')}: ` },
  ];
  for (const c of cases) {
    const h = makeHome({ [c.blocker]: 'blocker' });
    const before = snapshot(h);
    const { status, body } = await api('PUT', `/tools/${c.tool}`, { home: h, model: 'gpt-5' });
    assert.equal(status, 400);
    assert.ok(body.error.message.startsWith(c.message(h)), body.error.message);
    // Codex stops at its first file: auth.json is not written either.
    assert.deepEqual(snapshot(h), before);
  }
});
