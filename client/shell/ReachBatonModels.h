#pragma once
// The built-in Reach Baton wand models: model files in the "Reach Baton"
// folder (below the working folder) whose stored name is one of the reserved
// names "_ReachBaton_A" to "_ReachBaton_D" are installed on the selected unit
// under the name without the leading underscore.

// Installs every such model, in sorted path order, when the tracker
// interface is started and a unit is selected. A model already on the unit
// is replaced and keeps its identifier and status. Files that cannot be read
// (a coordinate that is not finite among them), hold another name or a
// model without points are skipped. A model the unit does not take is named
// on standard error and in a box; the model it was to replace is put back.
void InstallReachBatonModels();
