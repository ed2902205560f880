// The client tools' files written through the real program, with CORVANE_HOME pointing at a home that holds a
// user's real-shaped files: preview, apply, apply again, a changed model, the backups and both restores. What the
// program writes is read back by real parsers (smol-toml and the real Codex CLI for Codex's TOML, JSON.parse, and
// the json5 package - the reader OpenClaw itself uses - for the OpenClaw files the program reads), and everything
// it does not own must still be there: line for line in TOML, value for value in JSON. Bad backup ids, malformed
// files, failed writes, other homes, planted links and provider names that are not keys touch nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import JSON5 from 'json5';
import { parse as parseTOMLObjects } from 'smol-toml';

import { freePort, startProgram } from './program.mjs';

const KEY = 'cv-e2eToolsKey0123456789abcdefghijABCDEFGH';
const HERE = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = path.join(HERE, 'fixtures', 'tools');
const CODEX = path.join(HERE, 'node_modules', '.bin', 'codex');
// The seeds of the JSON5 reader's fuzz target, and more inputs (a fuzz run's corpus) when the variable names them.
const JSON5_CORPORA = [path.join(HERE, '..', '..', '..', 'fuzz', 'corpus', 'json5'), process.env.CORVANE_JSON5_CORPUS]
  .filter(Boolean);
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

const scratch = [];
function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}

function writeFiles(dir, files) {
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
}

// The home is the program's CORVANE_HOME, the only home a request may name: each test that needs other files
// empties it and writes its own.
function useHome(files) {
  for (const entry of fs.readdirSync(home)) fs.rmSync(path.join(home, entry), { recursive: true, force: true });
  writeFiles(home, files);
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

// Loads a written config.toml with the real Codex CLI (from a copy: the CLI keeps files of its own in its home).
// `codex mcp list` reads the whole file and refuses invalid TOML and a model_provider that names no provider.
async function codexLoads(configToml) {
  const codexHome = tempDir('corvane-codex-home-');
  fs.writeFileSync(path.join(codexHome, 'config.toml'), configToml);
  const { stdout } = await promisify(execFile)(CODEX, ['mcp', 'list'], {
    env: { ...process.env, CODEX_HOME: codexHome, NO_COLOR: '1' },
    timeout: 60000,
  });
  return stdout;
}

before(async () => {
  home = tempDir('corvane-tools-');
  writeFiles(home, USER_FILES);
  original = snapshot(home);
  program = await startProgram({ access_key: KEY, channels: [] }, { env: { CORVANE_HOME: home } });
});

after(async () => {
  await program?.stop();
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

test('the tool list reports what the user files say', async () => {
  const { status, body } = await api('GET', '/tools');
  assert.equal(status, 200);
  assert.equal(body.base_url, program.address);
  assert.equal(body.key_set, true);
  assert.equal(body.backup_dir, path.join(program.dataDir, 'tool_backups'));
  assert.deepEqual(body.tools.map((t) => t.id), ['claude', 'codex', 'openclaw', 'gemini', 'opencode']);
  const byId = Object.fromEntries(body.tools.map((t) => [t.id, t]));
  for (const [id, rels] of Object.entries(FILES)) {
    assert.deepEqual(byId[id].status.files.map((f) => [f.display, f.exists, f.size]),
      rels.map((rel) => [`~/${rel}`, true, Buffer.byteLength(USER_FILES[rel])]));
    assert.equal(byId[id].backups, null);
    assert.equal(byId[id].status.current.points_here, false);
  }
  assert.deepEqual(byId.claude.status.current, {
    key_set: true, points_here: false, slots: { small_model: 'claude-3-5-haiku-latest' }, key_var: 'ANTHROPIC_API_KEY',
  });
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
  for (const t of listed.filter((x) => FILES[x.id])) assert.equal(t.status.current.points_here, true, t.id);
  // What the settings file now holds for each Claude Code slot, for the console to start from.
  const slots = ['model', 'opus_model', 'sonnet_model', 'small_model', 'fable_model', 'sub_model'];
  assert.deepEqual(listed[0].status.current.slots, Object.fromEntries(slots.map((s) => [s, 'gpt-5'])));
  assert.equal(listed[0].status.current.key_var, 'ANTHROPIC_AUTH_TOKEN');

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

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
// Numbers as JSON has them (-0 is 0), for comparing what two readers give.
const asJSON = (v) => JSON.parse(JSON.stringify(v));

// The OpenClaw document after an apply with `model`, computed from what the json5 package reads in the file.
function openClawAfter(doc, model) {
  const d = asJSON(doc);
  const models = isObject(d.models) ? d.models : {};
  const providers = isObject(models.providers) ? models.providers : {};
  providers.corvane = {
    baseUrl: `${program.address}/v1`, api: 'openai-completions', apiKey: KEY, models: [{ id: model, name: model }],
  };
  models.providers = providers;
  if (!('mode' in models)) models.mode = 'merge';
  d.models = models;
  const agents = isObject(d.agents) ? d.agents : {};
  const defaults = isObject(agents.defaults) ? agents.defaults : {};
  if (isObject(defaults.model)) defaults.model.primary = `corvane/${model}`;
  else defaults.model = { primary: `corvane/${model}` };
  agents.defaults = defaults;
  d.agents = agents;
  return d;
}

const hasNonFinite = (v) => (typeof v === 'number' ? !Number.isFinite(v)
  : v !== null && typeof v === 'object' && Object.values(v).some(hasNonFinite));

const REFUSED_JSON5 = '现有 ~/.openclaw/openclaw.json 不是可解析的 JSON/JSON5(已中止,未做改动): ';
const REFUSED_INFINITY =
  '现有 ~/.openclaw/openclaw.json 含 Infinity 或 NaN,写回标准 JSON 时无法保留,请先改为数字或字符串(已中止,未做改动)';

// One OpenClaw file through the program's preview, against what the json5 package makes of it: the same document
// (with the provider and the default model the program adds), or a refusal where json5 refuses (or reads
// Infinity or NaN, which JSON cannot hold).
async function agreesWithJSON5(bytes, name) {
  const text = bytes.toString('utf8');
  let doc;
  let refused = false;
  try {
    doc = JSON5.parse(text);
  } catch {
    refused = true;
  }
  useHome({ '.openclaw/openclaw.json': bytes });
  const { status, body } = await api('POST', '/tools/openclaw/preview', { model: 'm1' });
  if (refused || !isObject(doc)) {
    assert.equal(status, 400, `${name}: json5 refuses it or it is no object, the program answered ${status}`);
    assert.ok(body.error.message.startsWith(REFUSED_JSON5), `${name}: ${body.error.message}`);
    return 'refused';
  }
  if (hasNonFinite(doc)) {
    assert.equal(status, 400, name);
    assert.equal(body.error.message, REFUSED_INFINITY, name);
    return 'non-finite';
  }
  assert.equal(status, 200, `${name}: ${JSON.stringify(body)}`);
  assert.deepEqual(asJSON(JSON.parse(body.files[0].content)), openClawAfter(doc, 'm1'), name);
  return 'read';
}

test('the JSON5 reader agrees with the json5 package on every OpenClaw fixture', async () => {
  const names = ['openclaw.json', 'openclaw_plain.json', 'openclaw_json5_syntax.json', 'openclaw_json5_style.json'];
  for (const name of names) {
    assert.equal(await agreesWithJSON5(fs.readFileSync(path.join(FIXTURES, name)), name), 'read');
  }
  // Comments are announced, and so is JSON5 syntax that plain JSON lacks; a "//" inside a URL is no comment.
  const warnings = async (name) => {
    useHome({ '.openclaw/openclaw.json': fixture(name) });
    return (await api('POST', '/tools/openclaw/preview', { model: 'm1' })).body.warnings ?? [];
  };
  const COMMENTS = '原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)';
  const SYNTAX = '原文件用了 JSON5 写法(无引号的键、单引号字符串、十六进制数等):写回为标准 JSON,取值不变(已自动备份)';
  assert.deepEqual(await warnings('openclaw.json'), [COMMENTS]);
  assert.deepEqual(await warnings('openclaw_plain.json'), []);
  assert.deepEqual(await warnings('openclaw_json5_style.json'), [COMMENTS, SYNTAX]);

  // Written, the file reads back in the json5 package as the document the preview showed.
  useHome({ '.openclaw/openclaw.json': fixture('openclaw_json5_style.json') });
  const applied = await api('PUT', '/tools/openclaw', { model: 'm1' });
  assert.equal(applied.status, 200, JSON.stringify(applied.body));
  const written = fs.readFileSync(path.join(home, '.openclaw/openclaw.json'), 'utf8');
  assert.deepEqual(asJSON(JSON5.parse(written)), openClawAfter(JSON5.parse(fixture('openclaw_json5_style.json')), 'm1'));
  assert.equal(fs.readFileSync(path.join(applied.body.backup_dir, 'openclaw.json'), 'utf8'),
    fixture('openclaw_json5_style.json'));
});

test('the JSON5 reader agrees with the json5 package on every input of its fuzz corpus', async (t) => {
  const counts = { read: 0, refused: 0, 'non-finite': 0 };
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  for (const dir of JSON5_CORPORA) {
    for (const name of fs.readdirSync(dir).sort()) {
      const bytes = fs.readFileSync(path.join(dir, name));
      // Blank files count as empty; bytes that are not UTF-8 each reader replaces in its own way.
      if (!bytes.toString('utf8').replace(/^\uFEFF/, '').trim()) continue;
      try {
        utf8.decode(bytes);
      } catch {
        continue;
      }
      counts[await agreesWithJSON5(bytes, `${path.basename(dir)}/${name}`)]++;
    }
  }
  t.diagnostic(`inputs read, refused, refused for Infinity or NaN: ${JSON.stringify(counts)}`);
  assert.ok(counts.read > 0 && counts.refused > 0, JSON.stringify(counts));
});

test('Infinity and NaN are refused rather than written as null', async () => {
  const text = "{ models: { providers: {} }, agents: { defaults: { timeoutSeconds: Infinity } } }\n";
  useHome({ '.openclaw/openclaw.json': text });
  const before = snapshot(home);
  const { status, body } = await api('PUT', '/tools/openclaw', { model: 'm1' });
  assert.equal(status, 400);
  assert.equal(body.error.message, REFUSED_INFINITY);
  assert.deepEqual(snapshot(home), before);
});

// The provider's table after an apply: what the file held for it, without env_key, with the program's settings.
function providerAfter(was, wireApi) {
  const { env_key: _dropped, ...kept } = was ?? {};
  return { ...kept, name: 'Corvane', base_url: `${program.address}/v1`, wire_api: wireApi, requires_openai_auth: true };
}

test('the generated config.toml parses with smol-toml and the Codex CLI for every fixture and keeps the rest',
  async () => {
    const cases = [
      'config.toml', 'config_provider_table.toml', 'config_multiline_model.toml', 'config_inline_provider.toml',
      'config_dotted_provider.toml', 'config_dotted_parent.toml', 'config_array_lines.toml', 'config_inline_root.toml',
    ].map((name) => ({ name, text: fixture(name) }));
    cases.push({ name: 'empty', text: '' }, { name: 'missing' });
    // A model name with quotes, a backslash and a line break stays one value.
    for (const model of ['gpt-5', 'odd "name" \\ with\n[mcp_servers.evil]\ncommand = \'sh\'']) {
      for (const c of cases) {
        useHome(c.text === undefined ? {} : { '.codex/config.toml': c.text });
        const { status, body } = await api('POST', '/tools/codex/preview', { model, wire_api: 'chat' });
        assert.equal(status, 200, JSON.stringify(body));
        const content = body.files[0].content;
        const doc = parseTOML(content);
        assert.equal(doc.model, model, c.name);
        assert.equal(doc.model_provider, 'corvane');
        const was = c.text ? parseTOML(c.text) : {};
        assert.deepEqual(doc.model_providers.corvane, providerAfter(was.model_providers?.corvane, 'chat'), c.name);
        assert.deepEqual(without(doc, 'model', 'model_provider', 'model_providers'),
          without(was, 'model', 'model_provider', 'model_providers'), c.name);
        assert.deepEqual(without(doc.model_providers, 'corvane'), without(was.model_providers ?? {}, 'corvane'));
        assert.deepEqual(body.warnings, ['wire_api = "chat" 只适用于旧版 Codex(<0.138);新版请改用 responses']);
      }
    }
    // Written (with the wire API Codex takes today) and written again: Codex loads the file, with no MCP server
    // the model name might have smuggled in, and the second apply finds the file as it left it.
    for (const model of ['gpt-5', 'odd "name" \\ with\n[mcp_servers.evil]\ncommand = \'sh\'']) {
      for (const c of cases) {
        useHome(c.text === undefined ? {} : { '.codex/config.toml': c.text });
        const first = await api('PUT', '/tools/codex', { model });
        assert.equal(first.status, 200, JSON.stringify(first.body));
        const written = fs.readFileSync(path.join(home, '.codex/config.toml'), 'utf8');
        assert.equal(parseTOML(written).model_providers.corvane.wire_api, 'responses');
        assert.doesNotMatch(await codexLoads(written), /evil/, c.name);
        const again = await api('PUT', '/tools/codex', { model });
        assert.equal(again.body.written, null, c.name);
      }
    }
  });

test('a provider name that is not a bare TOML key is refused before anything is read or written', async () => {
  useHome({ '.codex/config.toml': fixture('config.toml') });
  const before = snapshot(home);
  for (const provider of ['corvane]\n[mcp_servers.evil]\ncommand = "sh"\n[x', 'my relay', 'a.b', '"q"']) {
    const { status, body } = await api('PUT', '/tools/codex', { provider_id: provider, model: 'gpt-5' });
    assert.equal(status, 400, provider);
    assert.equal(body.error.message, `provider_id 只能由字母、数字、_ 和 - 组成: ${JSON.stringify(provider)}`);
  }
  assert.deepEqual(snapshot(home), before);
  const { status, body } = await api('PUT', '/tools/codex', { provider_id: 'relay-2', model: 'gpt-5' });
  assert.equal(status, 200, JSON.stringify(body));
  const written = fs.readFileSync(path.join(home, '.codex/config.toml'), 'utf8');
  assert.equal(parseTOML(written).model_providers['relay-2'].base_url, `${program.address}/v1`);
  assert.doesNotMatch(await codexLoads(written), /evil/);
});

test('requests name no other home and read through no link out of a tool directory', async () => {
  const elsewhere = tempDir('corvane-elsewhere-');
  writeFiles(elsewhere, { '.claude/settings.json': '{"env": {"SECRET": "s3cret"}}' });
  useHome({});
  for (const other of [elsewhere, '/', 'relative', `${home}/../${path.basename(elsewhere)}`, path.join(home, '.claude')]) {
    for (const [method, route] of [['POST', '/tools/claude/preview'], ['PUT', '/tools/claude'],
      ['POST', '/tools/claude/restore']]) {
      const { status, body } = await api(method, route, { home: other, model: 'gpt-5' });
      assert.equal(status, 400, `${method} ${route} ${other}`);
      assert.equal(body.error.message, `home 只能是当前用户的主目录或 CORVANE_HOME: ${JSON.stringify(other)}`);
    }
  }
  assert.equal(fs.readFileSync(path.join(elsewhere, '.claude/settings.json'), 'utf8'), '{"env": {"SECRET": "s3cret"}}');
  assert.deepEqual(fs.readdirSync(home), []);

  // A link where a tool's file belongs, to a file outside its directory: previewed, written and restored over,
  // it stays a link and nothing of its target shows.
  const secret = path.join(elsewhere, 'shadow');
  fs.writeFileSync(secret, 'root:$6$secret-hash:19000:0:99999:7:::\n');
  fs.mkdirSync(path.join(home, '.codex'));
  fs.symlinkSync(secret, path.join(home, '.codex', 'config.toml'));
  const refusal = `拒绝读写 ${path.join(home, '.codex', 'config.toml')}: 它是指向工具目录之外的符号链接`;
  for (const [method, route] of [['POST', '/tools/codex/preview'], ['PUT', '/tools/codex']]) {
    const { status, body } = await api(method, route, { model: 'gpt-5' });
    assert.equal(status, 400);
    assert.equal(body.error.message, refusal);
  }
  const listed = await api('GET', '/tools');
  assert.doesNotMatch(JSON.stringify(listed.body), /secret-hash/);
  assert.equal(fs.readFileSync(secret, 'utf8'), 'root:$6$secret-hash:19000:0:99999:7:::\n');
  assert.ok(fs.lstatSync(path.join(home, '.codex', 'config.toml')).isSymbolicLink());

  // The tool directory itself a link.
  fs.symlinkSync(path.join(elsewhere, '.claude'), path.join(home, '.claude'));
  const { status, body } = await api('POST', '/tools/claude/preview', { model: 'gpt-5' });
  assert.equal(status, 400);
  assert.equal(body.error.message,
    `拒绝读写 ${path.join(home, '.claude', 'settings.json')}: 所在的工具目录是符号链接`);
  assert.doesNotMatch(JSON.stringify(body), /s3cret/);
});

test('applies at once to one tool all succeed and lose nothing', async () => {
  useHome({ '.claude/settings.json': fixture('settings.json') });
  const earlier = new Set((await backupsOf('claude')).map((b) => b.id));
  const models = Array.from({ length: 8 }, (_, i) => `model-${i}`);
  const results = await Promise.all(models.map((model) => api('PUT', '/tools/claude', { model })));
  for (const r of results) assert.equal(r.status, 200, JSON.stringify(r.body));
  // One after the other: each apply backed up what the one before it wrote (the first the user's file), and the
  // last one's content is the file.
  const backups = (await backupsOf('claude')).filter((b) => !earlier.has(b.id));
  assert.equal(backups.length, models.length);
  const saved = backups.map((b) => fs.readFileSync(path.join(b.dir, 'settings.json'), 'utf8'));
  const contents = results.map((r) => r.body.files[0].content);
  const final = fs.readFileSync(path.join(home, '.claude/settings.json'), 'utf8');
  assert.deepEqual([...saved, final].sort(), [fixture('settings.json'), ...contents].sort());
  assert.deepEqual(fs.readdirSync(path.join(home, '.claude')), ['settings.json']);
});

test('a malformed file stops the apply before anything is written', async () => {
  const cases = [
    { tool: 'claude', files: { '.claude/settings.json': '{"env": {"A": "1"},\n' },
      message: '现有 ~/.claude/settings.json 不是合法 JSON,请先手工修正(已中止,未做改动): ' },
    { tool: 'codex', files: { '.codex/config.toml': fixture('config.toml'), '.codex/auth.json': '{"tokens": [}' },
      message: '现有 ~/.codex/auth.json 不是合法 JSON(已中止): ' },
    { tool: 'openclaw', files: { '.openclaw/openclaw.json': '{"models": {"providers": ' },
      message: `${REFUSED_JSON5}JSON5 第 1 行第 26 列: 意外的结尾` },
  ];
  for (const c of cases) {
    useHome(c.files);
    const before = snapshot(home);
    const backups = await backupsOf(c.tool);
    const { status, body } = await api('PUT', `/tools/${c.tool}`, { model: 'gpt-5' });
    assert.equal(status, 400);
    assert.ok(body.error.message.startsWith(c.message), body.error.message);
    assert.deepEqual(snapshot(home), before);
    assert.deepEqual(await backupsOf(c.tool), backups);
  }
});

test('a write that fails reports the step and leaves no temporary file', async () => {
  // Tests may run as root, whom permissions do not stop: a directory or a file stands where the program writes.
  // For everyone else a tool directory without write permission stops the temporary file.
  const root = process.getuid?.() === 0;
  const cases = [
    { tool: 'codex', files: { '.codex/config.toml/keep': 'blocker' },
      message: (h) => `替换失败 ${path.join(h, '.codex/config.toml')}: ` },
    { tool: 'openclaw', files: { '.openclaw': 'blocker' },
      message: (h) => `创建目录失败 ${path.join(h, '.openclaw')}: ` },
    ...(root ? [] : [{ tool: 'claude', files: { '.claude/settings.json': '{}' }, readOnly: '.claude',
      message: (h) => `写入失败 ${path.join(h, '.claude/settings.json')}: ` }]),
  ];
  for (const c of cases) {
    const h = useHome(c.files);
    if (c.readOnly) fs.chmodSync(path.join(h, c.readOnly), 0o500);
    const before = snapshot(h);
    const { status, body } = await api('PUT', `/tools/${c.tool}`, { model: 'gpt-5' });
    if (c.readOnly) fs.chmodSync(path.join(h, c.readOnly), 0o700);
    assert.equal(status, 400);
    assert.ok(body.error.message.startsWith(c.message(h)), body.error.message);
    // Codex stops at its first file: auth.json is not written either.
    assert.deepEqual(snapshot(h), before);
  }
});

// Last: it restarts the program.
test('a port change waiting for the restart keeps the tools on the running address', async () => {
  useHome({});
  const running = program.address;
  const port = await freePort();
  const put = await fetch(`${program.address}/api/settings`, {
    method: 'PUT',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ port }),
  });
  assert.equal((await put.json()).port_changed, true);

  const listed = (await api('GET', '/tools')).body;
  assert.equal(listed.base_url, running);
  assert.equal(listed.pending_port, port);
  const status = await (await fetch(`${program.address}/api/status`, { headers: { Authorization: `Bearer ${KEY}` } }))
    .json();
  assert.equal(status.base_url, running);
  const plan = (await api('POST', '/tools/claude/preview', { model: 'gpt-5' })).body;
  assert.equal(JSON.parse(plan.files[0].content).env.ANTHROPIC_BASE_URL, running);

  await program.restart();
  assert.equal(program.address, `http://127.0.0.1:${port}`);
  const after = (await api('GET', '/tools')).body;
  assert.equal(after.base_url, program.address);
  assert.equal(after.pending_port, undefined);
});
