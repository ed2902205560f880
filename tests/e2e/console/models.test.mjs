// The models page in Chromium against the real program: the model → channel view with its 30-day use, an alias
// created through the form and served to an SDK client, switched off, pointed at a model no channel offers, and
// deleted; model names shown as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { KEY, SCREENSHOT_DIR, settle, startStack } from './support.mjs';

const XSS = '<img src=x onerror=window.__xss=1>';

// An open dialog by its title.
const dialog = (page, title) => page.locator('dialog[open]', { has: page.locator('.dialog-title', { hasText: title }) });

let stack;
let client;

before(async () => {
  stack = await startStack();
  // A second declared model, whose name looks like HTML.
  const res = await fetch(stack.url('/api/channels/ch-mock'), {
    method: 'PUT',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ models: ['gpt-mock', XSS] }),
  });
  assert.equal(res.status, 200);
  client = new OpenAI({ baseURL: stack.url('/v1'), apiKey: KEY, maxRetries: 0 });
});

after(async () => {
  await stack?.close();
});

const ask = async (model, text) => (await client.chat.completions.create({ model, messages: [{ role: 'user', content: text }] })).choices[0].message.content;

test('aliases are created, served, switched off and deleted; models show their use', async () => {
  assert.equal(await ask('gpt-mock', 'direct call'), 'direct call');
  // The call is counted just after its answer has gone out.
  for (let i = 0; ; i++) {
    const stats = await (await fetch(stack.url('/api/stats'), { headers: { Authorization: `Bearer ${KEY}` } })).json();
    if (stats.by_model?.some((m) => m.name === 'gpt-mock')) break;
    assert.ok(i < 50, 'the call never reached the statistics');
    await new Promise((r) => setTimeout(r, 100));
  }

  const { page, watch } = await stack.open('/models');
  await settle(page);
  await page.getByText('未设置。未匹配到任何渠道的模型将返回 404。').waitFor();

  // The model → channel view: the call made above counts for gpt-mock; the HTML-like name is plain text.
  const modelRow = (name) => page.locator('tbody tr', { has: page.locator('td', { hasText: new RegExp(`^${name}$`) }) });
  assert.match(await modelRow('gpt-mock').textContent(), /gpt-mock1\s*0\s*1模拟渠道/);
  await page.getByText(XSS, { exact: true }).waitFor();
  assert.equal(await page.locator('#content img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.getByLabel(/^显示/).selectOption('unused');
  await modelRow('gpt-mock').waitFor({ state: 'detached' });
  assert.equal(new URL(page.url()).searchParams.get('show'), 'unused');
  await page.getByLabel(/^显示/).selectOption('');

  // The alias form: the name is required; the target is picked from the channels' models.
  await page.getByText('还没有别名 · 添加第一个别名').waitFor();
  await page.getByRole('button', { name: '添加别名' }).click();
  const form = dialog(page, '添加别名');
  await form.getByRole('button', { name: '保存别名' }).click();
  await form.getByText('别名必填').waitFor();
  await form.getByLabel(/^别名/).fill('e2e-alias');
  await form.getByLabel(/^目标模型/).fill('gpt-mock');
  await form.getByLabel(/^限定渠道/).selectOption({ label: '模拟渠道' });
  await form.getByRole('button', { name: '保存别名' }).click();
  await form.waitFor({ state: 'detached' });
  const alias = page.locator('tbody tr', { hasText: 'e2e-alias' });
  await alias.getByText('模拟渠道').first().waitFor();
  assert.deepEqual(
    stack.program.config().routes.map((r) => [r.name, r.target, r.channel_id, r.enabled]),
    [['e2e-alias', 'gpt-mock', 'ch-mock', true]],
  );

  // Served: the SDK asks for the alias and the mock channel answers.
  assert.equal(await ask('e2e-alias', 'via alias'), 'via alias');
  const seen = stack.upstream.seen.at(-1);
  assert.equal(seen.body.model, 'gpt-mock');

  // Switched off, the alias is no longer a model.
  await alias.locator('.switch').click();
  await page.getByText('已停用别名「e2e-alias」').waitFor();
  assert.equal(stack.program.config().routes[0].enabled, false);
  await assert.rejects(ask('e2e-alias', 'off'), (e) => e.status >= 400);
  await alias.locator('.switch').click();
  await page.getByText('已启用别名「e2e-alias」').waitFor();

  // Pointed at a model no channel offers: no channel would serve it.
  await alias.getByRole('button', { name: '编辑' }).click();
  const editor = dialog(page, '编辑别名 · e2e-alias');
  await editor.getByLabel(/^目标模型/).fill('no-such-model');
  await editor.getByRole('button', { name: '保存别名' }).click();
  await editor.waitFor({ state: 'detached' });
  await alias.getByText('无可用渠道').waitFor();
  await stack.screenshots(page, 'models');

  // Deleted after confirmation.
  await alias.getByRole('button', { name: '删除' }).click();
  const confirm = dialog(page, '删除别名 · e2e-alias');
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'models-delete.png') });
  await confirm.getByRole('button', { name: '删除别名' }).click();
  await page.getByText('还没有别名 · 添加第一个别名').waitFor();
  assert.deepEqual(stack.program.config().routes ?? [], []);
  watch.assertClean();
});
