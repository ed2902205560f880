import { Card } from '@shared/components/Card';
import { AccessAddress } from '../overview/AccessAddress';
import { Examples } from './Examples';

export interface AccessCardsProps {
  baseUrl: string;
  accessKey: string;
  shown: boolean;
}

/** Where tools connect, and ready-made examples with this relay's address and key. */
export function AccessCards({ baseUrl, accessKey, shown }: AccessCardsProps) {
  return (
    <div class="settings-access">
      <Card
        title="接入地址"
        hint="工具里填这些地址,Key 填上面的访问 Key"
        actions={
          <a class="btn btn-small btn-ghost" href="/tools">
            工具接入 →
          </a>
        }
      >
        <AccessAddress baseUrl={baseUrl} />
      </Card>
      <Card title="接入示例" hint="把示例里的模型名换成渠道或模型路由里的模型;复制时带上完整的 Key">
        <Examples baseUrl={baseUrl} accessKey={accessKey} shown={shown} />
      </Card>
    </div>
  );
}
