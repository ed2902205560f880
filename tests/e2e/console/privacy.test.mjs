// The privacy page in Chromium against the real program: an asset added through the form protects a real SDK
// call (the channel never sees the secret) and shows up among the intercepts; the preview marks what it replaced
// and shows markup as text; detector switches reach config.json; a failed switch rolls back.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { KEY, SCREENSHOT_DIR, settle, startStack } from './support.mjs';

const HOST = '10.20.30.40';
const PASSWORD = 'Pg-Orders-7731!x';
const XSS = '<img src=x onerror="window.__pwned=1">';
const md5 = (s) => crypto.createHash('md5').update(s).digest('hex');

let stack;

before(async () => {
  stack = await startStack();
});

after(async () => {
  await stack?.close();
});

const toastSays = (page, text) => page.locator('.toast', { hasText: text }).first().waitFor();
// A state that a reload would lose (an open dialog, a preview): the viewport in the current theme only.
async function shot(page, name) {
  const theme = await page.evaluate(() => document.documentElement.dataset.theme || 'light');
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-${theme}-${page.viewportSize().width}.png`) });
}

test('an asset added through the form keeps its secret from the channel and shows among the intercepts', async () => {
  const { page, watch } = await stack.open('/privacy');
  await settle(page);
  await page.getByText('还没有受保护的资产 · 添加第一个').waitFor();
  await page.getByText('还没有拦截记录').waitFor();
  await stack.screenshots(page, 'privacy-empty');

  // Protection is off in a fresh configuration.
  await page.getByRole('switch', { name: '启用数据保护' }).check();
  await page.getByRole('button', { name: '保存设置' }).click();
  await toastSays(page, '数据保护已开启');
  assert.equal(stack.program.config().privacy.enabled, true);

  // The form: errors next to their fields, then a database with its password.
  await page.getByRole('button', { name: '添加第一个资产' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('数据库地址、库名、账号与密码').click();
  await dialog.getByRole('button', { name: '保存资产' }).click();
  await dialog.getByText('资产名称不能为空').waitFor();
  await dialog.getByText('「主机」为必填').waitFor();
  await dialog.getByLabel('资产名称').fill(`订单库 ${XSS}`);
  await dialog.getByRole('textbox', { name: /^主机/ }).fill(HOST);
  await dialog.getByLabel('密码', { exact: true }).fill(PASSWORD);
  await shot(page, 'privacy-asset-form');
  await dialog.getByRole('button', { name: '保存资产' }).click();
  await toastSays(page, '已添加资产');
  await dialog.waitFor({ state: 'detached' });

  const stored = stack.program.config().resources;
  assert.equal(stored.length, 1);
  assert.equal(stored[0].fields.password, PASSWORD);
  const row = page.locator('.privacy-assets tbody tr').first();
  assert.match(await row.textContent(), /订单库 <img src=x onerror="window.__pwned=1">/);
  assert.match(await row.textContent(), /\*\*\*\*/);
  assert.ok(!(await row.textContent()).includes(PASSWORD), 'the list shows the mask, not the password');

  // The preview replaces both values, marks exactly them and shows markup as text.
  await page.getByLabel('要检查的文字').fill(`连接 ${HOST} 的密码是 ${PASSWORD} ${XSS}`);
  await page.getByRole('button', { name: '预览替换' }).click();
  const out = page.getByLabel('发给模型的文字');
  await out.waitFor();
  const shown = await out.textContent();
  assert.equal(shown, `连接 192.0.2.1 的密码是 ${md5(PASSWORD)} ${XSS}`);
  assert.deepEqual(await out.locator('mark').allTextContents(), ['192.0.2.1', md5(PASSWORD)]);
  await page.getByText('替换 2 处').waitFor();
  await out.scrollIntoViewIfNeeded();
  await shot(page, 'privacy-preview');

  // A real call through the program: the channel sees pseudonyms, the client gets its own text back.
  const openai = new OpenAI({ baseURL: stack.url('/v1'), apiKey: KEY, maxRetries: 0 });
  const prompt = `数据库 ${HOST} 的密码是 ${PASSWORD},请复述`;
  const reply = await openai.chat.completions.create({ model: 'gpt-mock', messages: [{ role: 'user', content: prompt }] });
  assert.equal(reply.choices[0].message.content, prompt);
  const upstream = stack.upstream.seen.at(-1).raw;
  assert.ok(!upstream.includes(PASSWORD) && !upstream.includes(HOST), upstream);
  assert.ok(upstream.includes(md5(PASSWORD)));

  // The intercepts: the values hidden until asked for.
  await page.getByRole('button', { name: '刷新拦截记录' }).click();
  const intercepts = page.locator('.privacy-intercepts tbody tr');
  await page.waitForFunction(() => document.querySelectorAll('.privacy-intercepts tbody tr:not(.table-empty)').length === 2);
  for (const text of await intercepts.allTextContents()) {
    assert.match(text, /资产/);
    assert.ok(!text.includes(PASSWORD));
  }
  await page.getByRole('switch', { name: '显示原值' }).check();
  const revealed = (await intercepts.allTextContents()).join('\n');
  assert.ok(revealed.includes(PASSWORD) && revealed.includes(HOST), revealed);
  await page.evaluate(() => window.scrollTo(0, 0)); // the reloads of the screenshots keep the scroll position
  await stack.screenshots(page, 'privacy-assets');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.content img').count(), 0);

  // Deleting names what loses its protection.
  await page.getByRole('button', { name: '删除' }).click();
  const confirm = page.getByRole('dialog');
  await confirm.getByText('下列值不再被替换').waitFor();
  assert.match(await confirm.textContent(), /主机\s*10\.20\.30\.40/);
  await shot(page, 'privacy-delete');
  await confirm.getByRole('button', { name: '删除资产' }).click();
  await toastSays(page, '已删除资产');
  await page.getByText('还没有受保护的资产 · 添加第一个').waitFor();
  assert.deepEqual(stack.program.config().resources ?? [], []);

  // Clearing the intercepts asks first.
  await page.getByRole('button', { name: '清空记录' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '清空记录' }).click();
  await page.getByText('还没有拦截记录').waitFor();
  assert.equal((await (await fetch(stack.url('/api/privacy/intercepts'), { headers: { Authorization: `Bearer ${KEY}` } })).json()).total, 0);
  watch.assertClean();
});

test('detector switches are saved to config.json and apply to the preview', async () => {
  const { page, watch } = await stack.open('/privacy');
  await settle(page);
  await page.getByRole('switch', { name: '启用数据保护' }).check();
  await page.getByRole('switch', { name: '自动识别' }).check();
  await page.getByRole('checkbox', { name: /手机号/ }).uncheck();
  await page.getByText('有未保存的修改').waitFor();
  await page.getByRole('button', { name: '保存设置' }).click();
  await toastSays(page, '已保存');
  const auto = stack.program.config().privacy.auto;
  assert.equal(auto.enabled, true);
  assert.equal(auto.phone, false);
  assert.equal(auto.email, true);

  await page.reload();
  await settle(page);
  assert.equal(await page.getByRole('switch', { name: '自动识别' }).isChecked(), true);
  assert.equal(await page.getByRole('checkbox', { name: /手机号/ }).isChecked(), false);
  assert.equal(await page.getByRole('checkbox', { name: /邮箱地址/ }).isChecked(), true);

  await page.getByLabel('要检查的文字').fill('联系 alice.w@zhongxin-corp.cn 或 13812345678');
  await page.getByRole('button', { name: '预览替换' }).click();
  const out = page.getByLabel('发给模型的文字');
  await out.waitFor();
  const shown = await out.textContent();
  assert.ok(!shown.includes('alice.w@zhongxin-corp.cn') && shown.includes('13812345678'), shown);
  assert.match(await out.locator('mark').textContent(), /\.example$/);
  watch.assertClean();
});

test('an asset switch rolls back when the save fails; editing keeps the secret left empty', async () => {
  const created = await fetch(stack.url('/api/resources'), {
    method: 'POST',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ kind: 'apikey', name: '支付网关 Key', fields: { key: 'sk-pay-0123456789abcdefXYZ' }, enabled: true }),
  });
  assert.equal(created.status, 200);
  const { page, watch } = await stack.open('/privacy', { allow: [/\/api\/resources\//] });
  await settle(page);
  const toggle = page.getByRole('switch', { name: '启用「支付网关 Key」' });
  assert.equal(await toggle.isChecked(), true);

  await page.route('**/api/resources/*', (route) =>
    route.request().method() === 'PUT'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":{"message":"保存失败: 磁盘已满","type":"invalid_request_error"}}' })
      : route.continue(),
  );
  await toggle.click();
  await toastSays(page, '磁盘已满');
  assert.equal(await toggle.isChecked(), true);
  assert.equal(stack.program.config().resources.find((r) => r.name === '支付网关 Key').enabled, true);

  await page.unroute('**/api/resources/*');
  await toggle.click();
  await toastSays(page, '已停用「支付网关 Key」');
  assert.equal(await toggle.isChecked(), false);
  const saved = stack.program.config().resources.find((r) => r.name === '支付网关 Key');
  assert.equal(saved.enabled, false);
  assert.equal(saved.fields.key, 'sk-pay-0123456789abcdefXYZ', 'the masked key sent back keeps the stored one');

  // Editing: the key field starts empty (the list holds only its mask) and left empty keeps the stored key.
  await page.getByRole('row', { name: /支付网关 Key/ }).getByRole('button', { name: '编辑' }).click();
  const dialog = page.getByRole('dialog');
  assert.equal(await dialog.getByLabel('API Key', { exact: true }).inputValue(), '');
  await dialog.getByRole('textbox', { name: /^提供方/ }).fill('某支付平台');
  await dialog.getByRole('button', { name: '保存资产' }).click();
  await toastSays(page, '已保存资产「支付网关 Key」');
  const edited = stack.program.config().resources.find((r) => r.name === '支付网关 Key');
  assert.deepEqual(edited.fields, { key: 'sk-pay-0123456789abcdefXYZ', provider: '某支付平台' });
  watch.assertClean();
});
