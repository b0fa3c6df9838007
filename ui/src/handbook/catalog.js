// The forum places the handbook links to: the rule groups of the rules tab
// and the law links of the info tab. Paths are relative to FORUM_BASE.
import { FORUM_BASE } from '../shared/config.js';

export const forumUrl = (path) => `${FORUM_BASE}${path}`;

export const RULE_GROUPS = [
  {
    id: 'general',
    title: 'Общие правила проекта',
    path: '/forums/obshchiye-pravila-proyekta.2/',
    items: [
      ['project', 'Правила проекта', '/threads/pravila-proyekta.1/'],
      ['kamaz', 'Правила войны за Камаз', '/threads/pravila-voiny-za-kamaz.335/'],
      ['danger', 'Правила опасного района', '/threads/pravila-opasnogo-raiona.127/'],
      ['family', 'Правила семей', '/threads/pravila-semei.91/'],
      ['kidnap', 'Правила похищений игроков', '/threads/pravila-pokhishchenii-igrokov.87/'],
      [
        'admins',
        'Правила и обязанности администраторов',
        '/threads/pravila-i-obyazannosti-administratorov.58/',
      ],
      [
        'prison',
        'Правила нападения и обороны федеральной тюрьмы',
        '/threads/pravila-napadeniya-i-oborony-federal-noi-tyur-my.54/',
      ],
      ['leaders', 'Правила и обязанности лидеров', '/threads/pravila-i-obyazannosti-liderov.53/'],
      ['heist', 'Правила ограблений и поставок', '/threads/pravila-ograblenii-i-postavok.51/'],
      ['allies', 'Правила союзов', '/threads/pravila-soyuzov.2/'],
    ],
  },
  {
    id: 'gos',
    title: 'Правила государственных организаций',
    path: '/forums/pravila-gosudarstvennykh-organizatsii.5/',
    items: [
      [
        'gos-main',
        'Основные правила государственных организаций',
        '/threads/osnovnyye-pravila-gosudarstvennykh-organizatsii.52/',
      ],
      [
        'elections',
        'Правила предвыборной агитации и выборов',
        '/threads/pravila-predvybornoi-agitatsii-i-vyborov.59/',
      ],
      [
        'sk',
        'Правила следственного комитета и прокуратуры',
        '/threads/pravila-sledstvennogo-komiteta-i-prokuratury.50/',
      ],
      ['interrogation', 'Правила допросов', '/threads/pravila-doprosov.19/'],
    ],
  },
  {
    id: 'crime',
    title: 'Правила криминальных организаций',
    path: '/forums/pravila-kriminal-nykh-organizatsii.6/',
    items: [
      [
        'crime-main',
        'Общие правила криминальных организаций',
        '/threads/obshchiye-pravila-kriminal-nykh-organizatsii.20/',
      ],
      ['airdrop', 'Правила войны за AirDrop', '/threads/pravila-voina-za-airdrop.333/'],
      ['bizwar', 'Правила войны за бизнес', '/threads/pravila-voiny-za-biznes.18/'],
      ['territory', 'Правила войны за территории', '/threads/pravila-voiny-za-territorii.17/'],
    ],
  },
].map((g) => ({ ...g, items: g.items.map(([id, label, path]) => ({ id, label, path })) }));

export const RULE_ITEM_IDS = RULE_GROUPS.flatMap((g) => g.items.map((i) => i.id));

export const LAW_LINKS = [
  ['all', 'Все законы', '/forums/zakonodatel-naya-baza.4/'],
  ['pk', 'ПК', '/threads/protsessual-nyi-kodeks.24/'],
  ['koap', 'КоАП', '/threads/kodeks-ob-administrativnykh-pravonarusheniyakh.23/'],
  ['uk', 'УК', '/threads/ugolovnyi-kodeks.22/'],
  ['upk', 'УПК', '/threads/ugolovno-protsessual-nyi-kodeks.25/'],
  ['pdd', 'ПДД', '/threads/federal-nyi-zakon-pravila-dorozhnogo-dvizheniya.40/'],
  ['tk', 'Трудовой кодекс', '/threads/trudovoi-kodeks.26/'],
  ['weapon', 'Об оружии', '/threads/federal-nyi-zakon-ob-oruzhii.34/'],
  [
    'property',
    'О госсобственности',
    '/threads/federal-nyi-zakon-o-gosudarstvennoi-sobstvennosti-zakrytykh-i-okhranyayemykh-territoriyakh.31/',
  ],
  ['police', 'О полиции', '/threads/federal-nyi-zakon-o-politsii.46/'],
  ['service', 'О госслужбе', '/threads/federal-nyi-zakon-o-gosudarstvennoi-sluzhbe.36/'],
  ['regime', 'О правовых режимах', '/threads/federal-nyi-zakon-ob-osobykh-pravovykh-rezhimakh.43/'],
  ['const', 'Конституция', '/threads/konstitutsiya-rossiiskoi-federatsii.21/'],
  ['election', 'Избирательный кодекс', '/threads/izbiratel-nyi-kodeks.28/'],
  ['court', 'О судебной системе', '/threads/federal-nyi-konstitutsionnyi-zakon-o-sudebnoi-sisteme.30/'],
  ['gov', 'О Правительстве', '/threads/federal-nyi-konstitutsionnyi-zakon-o-pravitel-stve.29/'],
  [
    'fsin',
    'Об УИН',
    '/threads/federal-nyi-zakon-ob-uchrezhdeniyakh-i-organakh-ispolneniya-ugolovnykh-nakazanii.39/',
  ],
  ['health', 'Об охране здоровья', '/threads/federal-nyi-zakon-ob-okhrane-zdorov-ya.47/'],
  ['defense', 'Об обороне', '/threads/federal-nyi-zakon-ob-oborone.45/'],
  [
    'rescue',
    'О спасателях',
    '/threads/federal-nyi-zakon-ob-avariino-spasatel-nykh-sluzhbakh-i-statuse-spasatelei.88/',
  ],
  [
    'guard',
    'О Росгвардии',
    '/threads/federal-nyi-zakon-o-federal-noi-sluzhbe-voisk-natsional-noi-gvardii.44/',
  ],
  ['fsb', 'О ФСБ', '/threads/federal-nyi-zakon-o-federal-noi-sluzhbe-bezopasnosti.38/'],
  ['media', 'О СМИ', '/threads/federal-nyi-zakon-o-sredstvakh-massovoi-informatsii.99/'],
  ['sk', 'О СК', '/threads/federal-nyi-zakon-o-sledstvennom-komitete.33/'],
  ['prosecutor', 'О прокуратуре', '/threads/federal-nyi-zakon-o-prokurature.32/'],
  ['fire', 'О пожарной безопасности', '/threads/federal-nyi-zakon-o-pozharnoi-bezopasnosti.89/'],
  ['commerce', 'О коммерции', '/threads/federal-nyi-zakon-o-kommercheskoi-deyatel-nosti.49/'],
  ['docs', 'О документообороте', '/threads/federal-nyi-zakon-o-dokumentooborote.35/'],
  ['secret', 'О гостайне', '/threads/federal-nyi-zakon-o-gosudarstvennoi-taine.42/'],
  ['lawyer', 'Об адвокатуре', '/threads/federal-nyi-zakon-ob-advokat-skoi-deyatel-nosti.134/'],
  ['air', 'О воздушном пространстве', '/threads/federal-nyi-zakon-o-vozdushnom-prostranstve.98/'],
  ['gsb', 'ГУСБ МВД', '/threads/o-glavnom-upravlenii-sobstvennoi-bezopasnosti-mvd-rossii.330/'],
].map(([id, label, path]) => ({ id, label, path }));
