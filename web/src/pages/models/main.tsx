import { mountPage } from '@shared/mountPage';
import { ModelsPage } from './ModelsPage';
import './models.css';

mountPage({ page: 'models', title: '模型路由', subtitle: '别名路由与模型到渠道的分配' }, () => <ModelsPage />);
