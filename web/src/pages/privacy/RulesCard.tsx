import { Card } from '@shared/components/Card';

const RULES: Array<[string, string]> = [
  ['服务器、数据库的主机', '192.0.2.x(文档保留地址,按登记顺序编号)'],
  ['密码、API Key、账号、库名', '值的 MD5 摘要(32 位十六进制)'],
  ['「其他」类资产的值', 'MD5 摘要,或填写的自定义替换值'],
  ['自动识别的 IP 地址', '203.0.113.x、198.51.100.x;IPv6 为 2001:db8::x'],
  ['自动识别的邮箱、手机号、MAC', 'u…@d….example、12 开头的 11 位号码、02:00:00:…'],
  ['自动识别的密钥与令牌', 'MD5 摘要'],
  ['主机:端口', '主机换成替代地址,端口保留'],
];

/** How values are replaced, in a few lines. */
export function RulesCard() {
  return (
    <Card title="替换规则" hint="替换值与原值形状相近,模型能照常理解和引用" class="privacy-rules">
      <table class="privacy-rules-table">
        <tbody>
          {RULES.map(([what, becomes]) => (
            <tr key={what}>
              <th scope="row">{what}</th>
              <td>{becomes}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <ul class="privacy-rules-notes">
        <li>同一个值每次得到同一个替换值;模型在回复中写出替换值时,返回给你之前会还原为真实值。</li>
        <li>只替换完整的词:10.0.0.1 不会误中 110.0.0.1 或 10.0.0.12。</li>
        <li>端口、提供方、Base URL 等字段只作说明,不会被替换。</li>
        <li>只处理发往上游的请求;本页的预览不记入拦截记录。</li>
      </ul>
    </Card>
  );
}
